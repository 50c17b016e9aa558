#include "base/Memory.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("VkPNP");
    window.show();
    const int rc = app.exec();
    LogPrintf("MEM.Allocated=%i bytes, MEM.Count=%i\r\n", static_cast<int>(MemLiveBytes()), MemAllocationsMade());
    return rc;
}
