#pragma once
// The one QApplication of the test program: made on first use when nobody made one, and deleted
// again after the last test, before the program's static objects go away.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

class TestAppEnvironment : public ::testing::Environment {
public:
    static QApplication& App() {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
            return *existing;
        static int argc = 1;
        static char name[] = "base_tests";
        static char* argv[] = {name, nullptr};
        owned() = std::make_unique<QApplication>(argc, argv);
        return *owned();
    }
    void TearDown() override { owned().reset(); }

private:
    static std::unique_ptr<QApplication>& owned() {
        static std::unique_ptr<QApplication> app;
        return app;
    }
};

inline QApplication& TestApp() {
    static const bool registered = (::testing::AddGlobalTestEnvironment(new TestAppEnvironment), true);
    (void)registered;
    return TestAppEnvironment::App();
}
