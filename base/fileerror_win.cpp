// fileerror_win.cpp -- naming the cause of a failed file step from its Windows error.
#include "base/fileerror.h"

#include <windows.h>
#include <stdio.h>

const char *DescribeFileError(const char *path, unsigned long error, char *text, size_t size)
{
    // An access refused may be the file's own attribute: that is what a person can change.
    DWORD attributes = path && path[0] ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    // Null words means the error has no name of its own, and it is then written by number.
    const char *words = NULL;
    // Order matters: a folder is checked before the read-only bit, so a read-only folder reads as
    // a folder. When the attributes cannot be read, the general access-denied words follow.
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        words = "同じ名前のフォルダがあります";
    else if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
             (attributes & FILE_ATTRIBUTE_READONLY))
        words = "読み取り専用のファイルです";
    else if (error == ERROR_ACCESS_DENIED)
        words = "アクセスが拒否されました";
    else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        words = "他のプログラムが使用中です";
    else if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        words = "ディスクの空き容量が足りません";
    else if (error == ERROR_WRITE_PROTECT)
        words = "ディスクが書き込み禁止です";
    else if (error == ERROR_PATH_NOT_FOUND)
        words = "フォルダがありません";
    else if (error == ERROR_FILE_NOT_FOUND)
        words = "ファイルが見つかりません";
    else if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        words = "同じ名前のファイルが後から作られました";
    else if (error == ERROR_DIR_NOT_EMPTY)
        words = "フォルダが空ではありません";
    else if (error == ERROR_SUCCESS)
        words = "原因は分かりません";
    // An error outside this chain, such as 1234, is written as "Windows のエラー 1234"; snprintf cuts
    // the text to size.
    if (words)
        snprintf(text, size, "%s", words);
    else
        snprintf(text, size, "Windows のエラー %lu", error);
    return text;
}
