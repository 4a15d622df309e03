// The baseline of the start-up benchmark: a Qt program that does nothing but
// start. It makes the same application object as Calvane, says so on the file
// descriptor named by CALVANE_TEST_STARTED_FD, and ends.

#include <QApplication>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (const char* fd = std::getenv("CALVANE_TEST_STARTED_FD"))
        (void)::write(std::atoi(fd), "started\n", 8);
    return 0;
}
