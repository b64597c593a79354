// json_win.h -- JSON output of the test tools: UTF-16 text as UTF-8, and JSON string literals.
#pragma once
#include <windows.h>
#include <stdio.h>

#include <string>

// length UTF-16 units of text as UTF-8; empty when there is nothing to convert.
inline std::string Utf8(const wchar_t *text, size_t length)
{
    int size = length ? WideCharToMultiByte(CP_UTF8, 0, text, (int)length, NULL, 0, NULL, NULL) : 0;
    if (size <= 0)
        return std::string();
    std::string out((size_t)size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, (int)length, &out[0], size, NULL, NULL);
    return out;
}

inline std::string Utf8(const std::wstring &text) { return Utf8(text.data(), text.size()); }

// A JSON string literal holding utf8: quotes, backslashes and control characters escaped.
inline std::string JsonString(const std::string &utf8)
{
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}
