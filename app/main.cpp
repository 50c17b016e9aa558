#include "app/Process.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv);
}
