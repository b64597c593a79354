// mainwindow_win.cpp -- the Main window: role buttons chosen at start, the title image, commands.
#include "app/mainwindow.h"

#include <sys/stat.h>

#include "app/title.h"
#include "base/appstate.h"
#include "base/widetext.h"
#include "base/workfolder.h"
#include "config/settings.h"
#include "ui/center.h"
#include "ui/rct_win.h"
#include "ui/surface.h"
#include "update/launch.h"
#include "update/namecheck.h"
#include "update/run.h"

// The roles a button slot can hold: g_roles maps each slot index to one, and Command dispatches on
// that role, not on the button id.
enum { ROLE_NONE = 0, ROLE_UPDATE = 1, ROLE_DIRECTX = 2, ROLE_EXIT = 3, ROLE_README = 5 };
enum { BUTTON_SLOTS = 9 };

// Slot i is the dialog control with id kButtonIds[i]; Initialise destroys every slot after the
// last one it fills.
static const int kButtonIds[BUTTON_SLOTS] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008};
static int g_roles[BUTTON_SLOTS];
// Set while a command runs, so a WM_COMMAND or WM_CLOSE that arrives meanwhile, as in a box's
// modal loop, is ignored.
static int g_busy;
static ImageSurface *g_titleImage;
static int g_imageX, g_imageY;
static char g_readmeText[128];
static char g_savedDirectory[261];

static void GiveRole(HWND window, int slot, int role, const char *caption)
{
    g_roles[slot] = role;
    SetProgramItemText(window, kButtonIds[slot], caption);
}

static int DirectXFolderPresent(void)
{
    struct stat st;
    // The folder is looked for relative to the current folder, with no path of its own.
    return stat("DirectX", &st) == 0 && (st.st_mode & S_IFDIR);
}

static void Initialise(HWND window)
{
    SetMainWindow(window);
    CenterOnScreen(window);
    g_busy = 0;
    SetProgramText(window, GetUpdateTitle());

    // Slots fill from the top in a fixed order: Exit is always first, Update always last, and
    // DirectX and the readme go between. With both present, Update lands in slot 3.
    int slot = 0;
    GiveRole(window, slot++, ROLE_EXIT, "終了");
    if (DirectXFolderPresent())
        GiveRole(window, slot++, ROLE_DIRECTX, "DirectXインストール");
    // The "-" default stands for an unset INSTREADME; any value that starts with '-' also leaves
    // the readme button out.
    GetSettingString("INSTREADME", g_readmeText, sizeof g_readmeText, "-");
    if (g_readmeText[0] != '-')
        GiveRole(window, slot++, ROLE_README, g_readmeText);
    GiveRole(window, slot++, ROLE_UPDATE, "アップデート");
    // Unused buttons are destroyed rather than hidden, and ROLE_NONE keeps their ids from reaching
    // any case in Command.
    for (; slot < BUTTON_SLOTS; slot++) {
        DestroyWindow(GetDlgItem(window, kButtonIds[slot]));
        g_roles[slot] = ROLE_NONE;
    }

    g_titleImage = LoadRctImage("insttscr.rct");
    // A null image leaves the offsets unset, and Paint then draws nothing.
    if (g_titleImage) {
        RECT client;
        GetClientRect(window, &client);
        // Both from the client height: for the square title image the margins are equal.
        g_imageX = (client.bottom - client.top - g_titleImage->width) / 2;
        // A 300-pixel-high client and a 200-pixel image give an offset of 50 on both axes.
        g_imageY = (client.bottom - client.top - g_titleImage->height) / 2;
    }
}

static void Paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // Without an image the area stays blank.
    if (g_titleImage)
        StretchDIBits(dc, g_imageX, g_imageY, g_titleImage->width, g_titleImage->height, 0, 0,
                      g_titleImage->width, g_titleImage->height, g_titleImage->bits, g_titleImage->bitmapInfo,
                      DIB_RGB_COLORS, SRCCOPY);
    EndPaint(window, &ps);
}

static void End(HWND window)
{
    // The pointer is cleared after freeing, so a later Paint draws nothing.
    FreeSurface(g_titleImage, 0);
    g_titleImage = NULL;
    // RemoveWorkFolder also makes the Start-up folder current again.
    RemoveWorkFolder();
    EndDialog(window, 0);
}

static void Command(HWND window, WPARAM wParam)
{
    if (g_busy)
        return;
    g_busy = 1;
    int slot = 0;
    // The whole wParam is compared, so only notifications with a zero high word, such as
    // BN_CLICKED, match. An unknown id leaves slot at BUTTON_SLOTS, and nothing runs.
    while (slot < BUTTON_SLOTS && (WPARAM)kButtonIds[slot] != wParam)
        slot++;
    if (slot < BUTTON_SLOTS) {
        switch (g_roles[slot]) {
        case ROLE_UPDATE:
            // A failed update goes back to this folder. On success, End goes to the Start-up
            // folder instead.
            if (!GetCurrentDirectoryA(sizeof g_savedDirectory, g_savedDirectory))
                g_savedDirectory[0] = '\0';
            if (RunUpdate() != 0)
                SetCurrentDirectoryA(g_savedDirectory);
            else
                End(window);
            break;
        case ROLE_DIRECTX:
            // A relative path, resolved against the current folder.
            LaunchApplication("DirectX\\dxsetup.exe");
            break;
        case ROLE_EXIT:
            End(window);
            break;
        case ROLE_README:
            // The buffer that held the button caption is reused; it now holds the file's name,
            // readme.txt by default.
            GetSettingString("INSTREADMEFL", g_readmeText, sizeof g_readmeText, "readme.txt");
            // The shell would be handed another name, and answer with its own "not found".
            if (IsNameFaithful(g_readmeText))
                OpenDocument(g_readmeText);
            else
                ShowUnopenableName(g_readmeText);
            break;
        }
    }
    g_busy = 0;
}

INT_PTR CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        Initialise(window);
        break;
    case WM_PAINT:
        Paint(window);
        break;
    case WM_CLOSE:
        // Closing is refused while a command runs, so the image and the Work folder stay while it
        // works.
        if (!g_busy)
            End(window);
        break;
    case WM_COMMAND:
        Command(window, wParam);
        break;
    }
    // FALSE even for WM_INITDIALOG, so the system does not set the default keyboard focus.
    return FALSE;
}
