// demogame.cpp -- the demonstration application that the demo Updater updates: it shows the
// version text that its data folder holds.
#include <windows.h>
#include <stdio.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char text[256] = "data\\version.dat がありません";
    FILE *f = fopen("data\\version.dat", "rb");
    if (f) {
        size_t got = fread(text, 1, sizeof text - 1, f);
        text[got] = '\0';
        fclose(f);
    }
    MessageBoxA(NULL, text, "デモゲーム", MB_OK | MB_ICONINFORMATION);
    return 0;
}
