// Prints the code pages of the console it runs in, for the tests of ledsign-send.exe under
// wine: "input=850 output=850".

#include <windows.h>

#include <cstdio>

int main() {
    std::printf("input=%u output=%u\n", ::GetConsoleCP(), ::GetConsoleOutputCP());
    return 0;
}
