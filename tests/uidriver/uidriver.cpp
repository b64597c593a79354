// uidriver.cpp -- console helper through which tests find, read and drive the windows of a prefix.
//
// One command per line on stdin (UTF-8), one JSON reply per line on stdout (UTF-8). A command is
// a name followed by positional arguments and key=value options; a value holding blanks or
// quotes is written as a JSON string ("..." with \" \\ \n \t \uXXXX escapes). Window handles and
// process ids are plain numbers (decimal or 0x...). Every reply carries "ok"; a failure carries
// "error" (timeout, no-window, no-control, no-process, no-key, no-value, bad-args,
// unknown-command, not-ready, failed) and "detail". The first line, before any command, is a
// greeting with the driver's pid and the ANSI code page.
#include <wchar.h>
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/json_win.h"

namespace {

// ---- output -------------------------------------------------------------------------------

std::wstring Wide(const std::string &s, UINT codePage) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

// A JSON string literal; control characters escaped, the rest written as UTF-8.
std::string Q(const std::wstring &w) { return JsonString(Utf8(w)); }
std::string Q(const char *ascii) { return JsonString(ascii); }

std::string Num(unsigned long long v) { return std::to_string(v); }
std::string Int(long long v) { return std::to_string(v); }
std::string Hwnd(HWND h) { return Num((unsigned long long)(UINT_PTR)h); }
const char *Bool(bool b) { return b ? "true" : "false"; }

std::string Rect(const RECT &r) {
  return "[" + Int(r.left) + "," + Int(r.top) + "," + Int(r.right) + "," + Int(r.bottom) + "]";
}

std::string Hex(const unsigned char *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Fail(const char *code, const std::wstring &detail) {
  return std::string("{\"ok\":false,\"error\":") + Q(code) + ",\"detail\":" + Q(detail) + "}";
}

// ---- input --------------------------------------------------------------------------------

struct Args {
  std::vector<std::wstring> pos;
  std::map<std::wstring, std::wstring> opt;
};

// Reads a bare word or a JSON string starting at i; false on a malformed string.
bool ReadValue(const std::wstring &line, size_t &i, std::wstring &out) {
  out.clear();
  if (i < line.size() && line[i] == L'"') {
    for (i++; i < line.size(); i++) {
      wchar_t c = line[i];
      if (c == L'"') {
        i++;
        return true;
      }
      if (c != L'\\') {
        out += c;
        continue;
      }
      if (++i >= line.size()) return false;
      switch (line[i]) {
        case L'n': out += L'\n'; break;
        case L'r': out += L'\r'; break;
        case L't': out += L'\t'; break;
        case L'b': out += L'\b'; break;
        case L'f': out += L'\f'; break;
        case L'u': {
          if (i + 4 >= line.size()) return false;
          std::wstring hex = line.substr(i + 1, 4);
          wchar_t *end = nullptr;
          unsigned long v = wcstoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return false;
          out += (wchar_t)v;
          i += 4;
          break;
        }
        default: out += line[i]; break;
      }
    }
    return false;
  }
  while (i < line.size() && line[i] != L' ' && line[i] != L'\t') out += line[i++];
  return true;
}

// Splits a command line into name, positional arguments and key=value options.
bool ParseLine(const std::wstring &line, std::wstring &name, Args &args) {
  size_t i = 0;
  bool first = true;
  while (true) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) i++;
    if (i >= line.size()) return !first;
    std::wstring key;
    if (line[i] != L'"') {
      size_t j = i;
      while (j < line.size() && line[j] != L' ' && line[j] != L'\t' && line[j] != L'=') j++;
      if (!first && j < line.size() && line[j] == L'=') {
        key = line.substr(i, j - i);
        i = j + 1;
      }
    }
    std::wstring value;
    if (!ReadValue(line, i, value)) return false;
    if (first) {
      name = value;
      first = false;
    } else if (!key.empty()) {
      args.opt[key] = value;
    } else {
      args.pos.push_back(value);
    }
  }
}

bool ParseNumber(const std::wstring &s, unsigned long long &v) {
  if (s.empty()) return false;
  wchar_t *end = nullptr;
  v = wcstoull(s.c_str(), &end, 0);
  return end && *end == 0;
}

bool ParseSigned(const std::wstring &s, long long &v) {
  if (s.empty()) return false;
  wchar_t *end = nullptr;
  v = wcstoll(s.c_str(), &end, 0);
  return end && *end == 0;
}

bool Has(const Args &a, const wchar_t *key) { return a.opt.count(key) != 0; }

std::wstring Opt(const Args &a, const wchar_t *key, const std::wstring &fallback = L"") {
  auto it = a.opt.find(key);
  return it == a.opt.end() ? fallback : it->second;
}

// Numeric option; the fallback when absent, false when present but not a number.
bool OptNumber(const Args &a, const wchar_t *key, unsigned long long fallback,
               unsigned long long &v) {
  if (!Has(a, key)) {
    v = fallback;
    return true;
  }
  return ParseNumber(Opt(a, key), v);
}

bool PosHwnd(const Args &a, size_t index, HWND &h) {
  unsigned long long v;
  if (index >= a.pos.size() || !ParseNumber(a.pos[index], v)) return false;
  h = (HWND)(UINT_PTR)v;
  return true;
}

const DWORD kDefaultTimeout = 5000;
const DWORD kPollMs = 10;
const UINT kSendTimeout = 2000;

DWORD Timeout(const Args &a) {
  unsigned long long v;
  if (!OptNumber(a, L"timeout", kDefaultTimeout, v)) v = kDefaultTimeout;
  return (DWORD)v;
}

// Calls probe until it yields true or the time limit passes; the probe runs at least once.
template <typename F>
bool PollUntil(DWORD timeoutMs, F probe) {
  DWORD start = GetTickCount();
  while (true) {
    if (probe()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(kPollMs);
  }
}

// ---- window facts -------------------------------------------------------------------------

std::wstring ClassOf(HWND w) {
  wchar_t buf[256] = {0};
  GetClassNameW(w, buf, 256);
  return buf;
}

// The caption as stored by the window manager: never waits on the window's thread.
std::wstring CaptionOf(HWND w) {
  wchar_t buf[1024] = {0};
  GetWindowTextW(w, buf, 1024);
  return buf;
}

// The text through WM_GETTEXT (edits keep theirs outside the stored caption), with a time
// limit so that a busy program cannot stall the driver; the stored caption if that fails.
std::wstring TextOf(HWND w) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &len))
    return CaptionOf(w);
  if (len > 65536) len = 65536;
  std::vector<wchar_t> buf(len + 2, 0);
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, len + 1, (LPARAM)buf.data(), SMTO_ABORTIFHUNG,
                           kSendTimeout, &got))
    return CaptionOf(w);
  return std::wstring(buf.data());
}

DWORD PidOf(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid;
}

bool IsButtonClass(const std::wstring &cls) { return _wcsicmp(cls.c_str(), L"Button") == 0; }
bool IsStaticClass(const std::wstring &cls) { return _wcsicmp(cls.c_str(), L"Static") == 0; }

// Check state of a check box or radio button; -1 for other controls.
int CheckedOf(HWND w) {
  if (!IsButtonClass(ClassOf(w))) return -1;
  LONG type = GetWindowLongW(w, GWL_STYLE) & BS_TYPEMASK;
  switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: break;
    default: return -1;
  }
  DWORD_PTR state = 0;
  if (!SendMessageTimeoutW(w, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &state)) return -1;
  return (int)state;
}

RECT ScreenRect(HWND w) {
  RECT r = {0, 0, 0, 0};
  GetWindowRect(w, &r);
  return r;
}

RECT ClientScreenRect(HWND w) {
  RECT r = {0, 0, 0, 0};
  GetClientRect(w, &r);
  POINT tl = {r.left, r.top}, br = {r.right, r.bottom};
  ClientToScreen(w, &tl);
  ClientToScreen(w, &br);
  RECT out = {tl.x, tl.y, br.x, br.y};
  return out;
}

std::string TopInfo(HWND w) {
  return "\"hwnd\":" + Hwnd(w) + ",\"pid\":" + Num(PidOf(w)) + ",\"caption\":" + Q(CaptionOf(w)) +
         ",\"class\":" + Q(ClassOf(w)) + ",\"owner\":" + Hwnd(GetWindow(w, GW_OWNER)) +
         ",\"visible\":" + Bool(IsWindowVisible(w)) + ",\"enabled\":" + Bool(IsWindowEnabled(w)) +
         ",\"rect\":" + Rect(ScreenRect(w));
}

std::string ControlInfo(HWND c) {
  int checked = CheckedOf(c);
  return "{\"hwnd\":" + Hwnd(c) + ",\"id\":" + Int(GetDlgCtrlID(c)) +
         ",\"parent\":" + Hwnd(GetParent(c)) + ",\"class\":" + Q(ClassOf(c)) +
         ",\"text\":" + Q(TextOf(c)) + ",\"style\":" + Num((DWORD)GetWindowLongW(c, GWL_STYLE)) +
         ",\"visible\":" + Bool(IsWindowVisible(c)) + ",\"enabled\":" + Bool(IsWindowEnabled(c)) +
         ",\"checked\":" + (checked < 0 ? std::string("null") : Int(checked)) +
         ",\"rect\":" + Rect(ScreenRect(c)) + "}";
}

BOOL CALLBACK Collect(HWND w, LPARAM list) {
  ((std::vector<HWND> *)list)->push_back(w);
  return TRUE;
}

// Top-level windows, in z-order.
std::vector<HWND> TopWindows() {
  std::vector<HWND> list;
  EnumWindows(Collect, (LPARAM)&list);
  return list;
}

// Every descendant, in creation order.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> list;
  EnumChildWindows(parent, Collect, (LPARAM)&list);
  return list;
}

// A control by ID among the descendants (GetDlgItem sees direct children only).
HWND ControlById(HWND parent, long long id) {
  HWND direct = GetDlgItem(parent, (int)id);
  if (direct) return direct;
  for (HWND c : Children(parent))
    if (GetDlgCtrlID(c) == (int)id) return c;
  return nullptr;
}

// A message box: a visible, enabled dialog holding the text static (ID 0xFFFF) and nothing
// but statics and buttons, with at least one visible button.
bool IsMessageBox(HWND w) {
  if (!IsWindowVisible(w) || !IsWindowEnabled(w)) return false;
  if (ClassOf(w) != L"#32770") return false;
  bool text = false, button = false;
  for (HWND c : Children(w)) {
    std::wstring cls = ClassOf(c);
    if (IsButtonClass(cls)) {
      if (IsWindowVisible(c)) button = true;
    } else if (IsStaticClass(cls)) {
      if ((GetDlgCtrlID(c) & 0xFFFF) == 0xFFFF) text = true;
    } else {
      return false;
    }
  }
  return text && button;
}

// ---- commands -----------------------------------------------------------------------------

struct Launched {
  HANDLE process;
};
std::map<DWORD, Launched> g_launched;

std::string CmdPing(const Args &) {
  return "{\"ok\":true,\"pid\":" + Num(GetCurrentProcessId()) + ",\"acp\":" + Num(GetACP()) +
         ",\"oemcp\":" + Num(GetOEMCP()) + "}";
}

// find [caption=TEXT] [class=NAME] [pid=N] [visible=1] [enabled=0|1] [timeout=MS]
std::string CmdFind(const Args &a) {
  bool byCaption = Has(a, L"caption"), byClass = Has(a, L"class");
  std::wstring caption = Opt(a, L"caption"), cls = Opt(a, L"class");
  unsigned long long pid, visible, enabled;
  if (!OptNumber(a, L"pid", 0, pid) || !OptNumber(a, L"visible", 1, visible) ||
      !OptNumber(a, L"enabled", 2, enabled) || (!byCaption && !byClass && !pid))
    return Fail("bad-args", L"find needs caption=, class= or pid=");
  HWND found = nullptr;
  bool ok = PollUntil(Timeout(a), [&]() {
    for (HWND w : TopWindows()) {
      if (visible && !IsWindowVisible(w)) continue;
      if (enabled != 2 && !!IsWindowEnabled(w) != !!enabled) continue;
      if (pid && PidOf(w) != pid) continue;
      if (byClass && _wcsicmp(ClassOf(w).c_str(), cls.c_str()) != 0) continue;
      if (byCaption && CaptionOf(w) != caption) continue;
      found = w;
      return true;
    }
    return false;
  });
  if (!ok) return Fail("timeout", L"no window \"" + caption + L"\" of class \"" + cls + L"\"");
  return "{\"ok\":true," + TopInfo(found) + "}";
}

// msgbox [owner=H] [pid=N] [caption=TEXT] [exclude=H] [timeout=MS]
std::string CmdMsgbox(const Args &a) {
  unsigned long long owner, pid, exclude;
  if (!OptNumber(a, L"owner", 0, owner) || !OptNumber(a, L"pid", 0, pid) ||
      !OptNumber(a, L"exclude", 0, exclude))
    return Fail("bad-args", L"msgbox [owner=H] [pid=N] [caption=TEXT] [exclude=H]");
  bool byCaption = Has(a, L"caption");
  std::wstring caption = Opt(a, L"caption");
  HWND found = nullptr;
  bool ok = PollUntil(Timeout(a), [&]() {
    for (HWND w : TopWindows()) {
      if (exclude && (UINT_PTR)w == exclude) continue;
      if (owner && (UINT_PTR)GetWindow(w, GW_OWNER) != owner) continue;
      if (pid && PidOf(w) != pid) continue;
      if (byCaption && CaptionOf(w) != caption) continue;
      if (!IsMessageBox(w)) continue;
      found = w;
      return true;
    }
    return false;
  });
  if (!ok) return Fail("timeout", L"no message box");
  std::wstring text;
  std::string ids, labels;
  for (HWND c : Children(found)) {
    std::wstring cls = ClassOf(c);
    if (IsStaticClass(cls) && (GetDlgCtrlID(c) & 0xFFFF) == 0xFFFF) text = TextOf(c);
    if (IsButtonClass(cls) && IsWindowVisible(c)) {
      if (!ids.empty()) {
        ids += ",";
        labels += ",";
      }
      ids += Int(GetDlgCtrlID(c));
      labels += Q(TextOf(c));
    }
  }
  return "{\"ok\":true," + TopInfo(found) + ",\"text\":" + Q(text) + ",\"buttons\":[" + ids +
         "],\"labels\":[" + labels + "]}";
}

// controls HWND
std::string CmdControls(const Args &a) {
  HWND w;
  if (!PosHwnd(a, 0, w)) return Fail("bad-args", L"controls HWND");
  if (!IsWindow(w)) return Fail("no-window", L"no such window");
  std::string list;
  for (HWND c : Children(w)) list += (list.empty() ? "" : ",") + ControlInfo(c);
  return "{\"ok\":true,\"hwnd\":" + Hwnd(w) + ",\"controls\":[" + list + "]}";
}

// info HWND
std::string CmdInfo(const Args &a) {
  HWND w;
  if (!PosHwnd(a, 0, w)) return Fail("bad-args", L"info HWND");
  if (!IsWindow(w)) return Fail("no-window", L"no such window");
  return "{\"ok\":true," + TopInfo(w) + ",\"text\":" + Q(TextOf(w)) +
         ",\"style\":" + Num((DWORD)GetWindowLongW(w, GWL_STYLE)) +
         ",\"client\":" + Rect(ClientScreenRect(w)) + "}";
}

// Resolves "HWND ID" to the control, or "HWND" alone to the window itself.
bool Target(const Args &a, HWND &w, HWND &ctl, std::string &error) {
  if (!PosHwnd(a, 0, w)) {
    error = Fail("bad-args", L"HWND [ID] expected");
    return false;
  }
  if (!IsWindow(w)) {
    error = Fail("no-window", L"no such window");
    return false;
  }
  ctl = w;
  if (a.pos.size() > 1) {
    long long id;
    if (!ParseSigned(a.pos[1], id)) {
      error = Fail("bad-args", L"bad control ID");
      return false;
    }
    ctl = ControlById(w, id);
    if (!ctl) {
      error = Fail("no-control", L"no control " + a.pos[1]);
      return false;
    }
  }
  return true;
}

// A user can press a control only while it and its top-level window are shown and enabled.
bool Pressable(HWND c) {
  HWND top = GetAncestor(c, GA_ROOT);
  return IsWindowVisible(c) && IsWindowEnabled(c) && top && IsWindowEnabled(top);
}

// click HWND ID [timeout=MS]: BM_CLICK once the button can be pressed.
std::string CmdClick(const Args &a) {
  HWND w, c;
  std::string error;
  if (a.pos.size() < 2) return Fail("bad-args", L"click HWND ID");
  if (!Target(a, w, c, error)) return error;
  if (!PollUntil(Timeout(a), [&]() { return IsWindow(c) && Pressable(c); }))
    return Fail("not-ready", L"control hidden or disabled");
  if (!PostMessageW(c, BM_CLICK, 0, 0)) return Fail("failed", L"PostMessage failed");
  return "{\"ok\":true}";
}

// check HWND ID 0|1: clicks the check box when its state differs, then waits for the state.
std::string CmdCheck(const Args &a) {
  HWND w, c;
  std::string error;
  unsigned long long want;
  if (a.pos.size() < 3 || !ParseNumber(a.pos[2], want))
    return Fail("bad-args", L"check HWND ID 0|1");
  Args target = a;
  target.pos.pop_back();
  if (!Target(target, w, c, error)) return error;
  if (CheckedOf(c) < 0) return Fail("bad-args", L"not a check box");
  if (!PollUntil(Timeout(a), [&]() { return IsWindow(c) && Pressable(c); }))
    return Fail("not-ready", L"control hidden or disabled");
  if ((unsigned)CheckedOf(c) != want) PostMessageW(c, BM_CLICK, 0, 0);
  if (!PollUntil(Timeout(a), [&]() { return (unsigned)CheckedOf(c) == want; }))
    return Fail("timeout", L"state did not change");
  return "{\"ok\":true}";
}

// command HWND ID: WM_COMMAND as a menu or accelerator would send it, without any check.
std::string CmdCommand(const Args &a) {
  HWND w;
  long long id;
  if (!PosHwnd(a, 0, w) || a.pos.size() < 2 || !ParseSigned(a.pos[1], id))
    return Fail("bad-args", L"command HWND ID");
  if (!IsWindow(w)) return Fail("no-window", L"no such window");
  HWND c = ControlById(w, id);
  if (!PostMessageW(w, WM_COMMAND, MAKEWPARAM((WORD)id, BN_CLICKED), (LPARAM)c))
    return Fail("failed", L"PostMessage failed");
  return "{\"ok\":true}";
}

// close HWND
std::string CmdClose(const Args &a) {
  HWND w;
  if (!PosHwnd(a, 0, w)) return Fail("bad-args", L"close HWND");
  if (!IsWindow(w)) return Fail("no-window", L"no such window");
  if (!PostMessageW(w, WM_CLOSE, 0, 0)) return Fail("failed", L"PostMessage failed");
  return "{\"ok\":true}";
}

// key HWND esc|enter|tab|space: posted to the focused control when it lies in the window.
std::string CmdKey(const Args &a) {
  HWND w;
  if (!PosHwnd(a, 0, w) || a.pos.size() < 2)
    return Fail("bad-args", L"key HWND esc|enter|tab|space");
  if (!IsWindow(w)) return Fail("no-window", L"no such window");
  const std::wstring &name = a.pos[1];
  UINT vk = name == L"esc"     ? VK_ESCAPE
            : name == L"enter" ? VK_RETURN
            : name == L"tab"   ? VK_TAB
            : name == L"space" ? VK_SPACE
                               : 0;
  if (!vk) return Fail("bad-args", L"unknown key " + name);
  HWND target = w;
  GUITHREADINFO gti;
  gti.cbSize = sizeof gti;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gti) && gti.hwndFocus &&
      (gti.hwndFocus == w || IsChild(w, gti.hwndFocus)))
    target = gti.hwndFocus;
  LPARAM scan = (LPARAM)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) << 16;
  if (!PostMessageW(target, WM_KEYDOWN, vk, scan | 1)) return Fail("failed", L"PostMessage failed");
  if (vk == VK_SPACE) PostMessageW(target, WM_CHAR, L' ', scan | 1);
  PostMessageW(target, WM_KEYUP, vk, scan | 1 | 0xC0000000);
  return "{\"ok\":true,\"target\":" + Hwnd(target) + "}";
}

// settext HWND [ID] TEXT -- as: settext HWND ID text="..." (or the last positional argument)
std::string CmdSetText(const Args &a) {
  HWND w, c;
  std::string error;
  Args target = a;
  std::wstring text;
  if (Has(a, L"text")) {
    text = Opt(a, L"text");
  } else if (a.pos.size() >= 2) {
    text = a.pos.back();
    target.pos.pop_back();
  } else {
    return Fail("bad-args", L"settext HWND [ID] TEXT");
  }
  if (!Target(target, w, c, error)) return error;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(c, WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_ABORTIFHUNG, kSendTimeout,
                           &result) ||
      !result)
    return Fail("failed", L"WM_SETTEXT refused");
  return "{\"ok\":true}";
}

// waitfor HWND [ID] [text=..] [visible=0|1] [enabled=0|1] [checked=0|1|2] [timeout=MS]
std::string CmdWaitFor(const Args &a) {
  HWND w, c;
  std::string error;
  if (!Target(a, w, c, error)) return error;
  unsigned long long visible, enabled, checked;
  if (!OptNumber(a, L"visible", 2, visible) || !OptNumber(a, L"enabled", 2, enabled) ||
      !OptNumber(a, L"checked", 3, checked))
    return Fail("bad-args", L"bad state value");
  bool byText = Has(a, L"text");
  std::wstring text = Opt(a, L"text");
  bool ok = PollUntil(Timeout(a), [&]() {
    if (!IsWindow(c)) return false;
    if (visible != 2 && !!IsWindowVisible(c) != !!visible) return false;
    if (enabled != 2 && !!IsWindowEnabled(c) != !!enabled) return false;
    if (checked != 3 && CheckedOf(c) != (int)checked) return false;
    if (byText && TextOf(c) != text) return false;
    return true;
  });
  if (!IsWindow(c)) return Fail("no-window", L"window destroyed");
  if (!ok) return Fail("timeout", L"state not reached; now: " + Wide(ControlInfo(c), CP_UTF8));
  return "{\"ok\":true,\"control\":" + ControlInfo(c) + "}";
}

// gone HWND [timeout=MS]: waits until the window is destroyed or hidden.
std::string CmdGone(const Args &a) {
  HWND w;
  if (!PosHwnd(a, 0, w)) return Fail("bad-args", L"gone HWND");
  if (!PollUntil(Timeout(a), [&]() { return !IsWindow(w) || !IsWindowVisible(w); }))
    return Fail("timeout", L"window still shown");
  return "{\"ok\":true,\"destroyed\":" + std::string(Bool(!IsWindow(w))) + "}";
}

// bar HWND ID: a progress bar's range and position (PBM_GETRANGE, PBM_GETPOS), asked with a
// time limit so that a busy program cannot stall the driver. Only results come back: a pointer
// to a PBRANGE would not be carried across processes.
std::string CmdBar(const Args &a) {
  HWND w, c;
  std::string error;
  if (a.pos.size() < 2) return Fail("bad-args", L"bar HWND ID");
  if (!Target(a, w, c, error)) return error;
  DWORD_PTR low = 0, high = 0, pos = 0;
  if (!SendMessageTimeoutW(c, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, kSendTimeout, &low) ||
      !SendMessageTimeoutW(c, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kSendTimeout, &high) ||
      !SendMessageTimeoutW(c, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &pos))
    return Fail("failed", L"the bar did not answer");
  return "{\"ok\":true,\"low\":" + Int((int)low) + ",\"high\":" + Int((int)high) +
         ",\"pos\":" + Int((int)pos) + "}";
}

// rect HWND: window and client area in screen coordinates.
std::string CmdRect(const Args &a) {
  HWND w;
  if (!PosHwnd(a, 0, w)) return Fail("bad-args", L"rect HWND");
  if (!IsWindow(w)) return Fail("no-window", L"no such window");
  return "{\"ok\":true,\"window\":" + Rect(ScreenRect(w)) +
         ",\"client\":" + Rect(ClientScreenRect(w)) + "}";
}

// progress HWND ID: a progress bar's range and position (PBM_GETRANGE, PBM_GETPOS), asked
// with no pointer argument so that it works across processes.
std::string CmdProgress(const Args &a) {
  HWND w, c;
  std::string error;
  if (a.pos.size() < 2) return Fail("bad-args", L"progress HWND ID");
  if (!Target(a, w, c, error)) return error;
  DWORD_PTR low = 0, high = 0, pos = 0;
  if (!SendMessageTimeoutW(c, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, kSendTimeout, &low) ||
      !SendMessageTimeoutW(c, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kSendTimeout, &high) ||
      !SendMessageTimeoutW(c, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &pos))
    return Fail("failed", L"the control did not answer");
  return "{\"ok\":true,\"low\":" + Int((int)low) + ",\"high\":" + Int((int)high) +
         ",\"pos\":" + Int((int)pos) + "}";
}

// ticks: the prefix's timeGetTime, the clock by which programs name time-stamped folders.
std::string CmdTicks(const Args &) {
  typedef DWORD(WINAPI * TimeGetTimeFn)(void);
  // Loaded once and kept for the driver's life.
  static HMODULE winmm = LoadLibraryW(L"winmm.dll");
  TimeGetTimeFn get = winmm ? (TimeGetTimeFn)(void *)GetProcAddress(winmm, "timeGetTime") : nullptr;
  if (!get) return Fail("failed", L"no timeGetTime");
  return "{\"ok\":true,\"ticks\":" + Num(get()) + "}";
}

// windows [pid=N] [all=1]: top-level windows, visible ones unless all=1.
std::string CmdWindows(const Args &a) {
  unsigned long long pid, all;
  if (!OptNumber(a, L"pid", 0, pid) || !OptNumber(a, L"all", 0, all))
    return Fail("bad-args", L"windows [pid=N] [all=1]");
  std::string list;
  for (HWND w : TopWindows()) {
    if (!all && !IsWindowVisible(w)) continue;
    if (pid && PidOf(w) != pid) continue;
    list += (list.empty() ? "{" : ",{") + TopInfo(w) + "}";
  }
  return "{\"ok\":true,\"windows\":[" + list + "]}";
}

// The clipboard is shared: another program may hold it open for a moment.
bool OpenClipboardPatiently() {
  return PollUntil(2000, []() { return OpenClipboard(nullptr) != FALSE; });
}

// clipboard: CF_TEXT as Shift-JIS decoded to UTF-8 and as hex, and CF_UNICODETEXT ("unicode";
// the system makes it from CF_TEXT in its own code page when the program gave only that); null
// when there is none.
std::string CmdClipboard(const Args &) {
  if (!OpenClipboardPatiently()) return Fail("failed", L"clipboard busy");
  std::string text = "null", hex = "null", size = "null", unicode = "null";
  HANDLE h = GetClipboardData(CF_TEXT);
  if (const char *p = h ? (const char *)GlobalLock(h) : nullptr) {
    size_t n = 0, total = GlobalSize(h);
    while (n < total && p[n]) n++;
    std::string bytes(p, n);
    GlobalUnlock(h);
    text = Q(Wide(bytes, 932));
    hex = Q(Wide(Hex((const unsigned char *)bytes.data(), n), CP_UTF8));
    size = Num(total);
  }
  HANDLE u = GetClipboardData(CF_UNICODETEXT);
  if (const wchar_t *p = u ? (const wchar_t *)GlobalLock(u) : nullptr) {
    size_t n = 0, total = GlobalSize(u) / sizeof(wchar_t);
    while (n < total && p[n]) n++;
    unicode = Q(std::wstring(p, n));
    GlobalUnlock(u);
  }
  CloseClipboard();
  return "{\"ok\":true,\"text\":" + text + ",\"hex\":" + hex + ",\"unicode\":" + unicode +
         (h ? ",\"size\":" + size : std::string()) + "}";
}

// setclip TEXT: puts the text as CF_TEXT in code page 932; setclip alone empties the clipboard.
// The clipboard gets no owner window, so nobody ever waits on this driver's (absent) pump.
std::string CmdSetClip(const Args &a) {
  std::wstring text = a.pos.empty() ? Opt(a, L"text") : a.pos[0];
  bool empty = a.pos.empty() && !Has(a, L"text");
  std::string bytes;
  if (!empty) {
    int n =
        WideCharToMultiByte(932, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    bytes.assign(n > 0 ? n : 0, '\0');
    if (n > 0)
      WideCharToMultiByte(932, 0, text.c_str(), (int)text.size(), &bytes[0], n, nullptr, nullptr);
  }
  if (!OpenClipboardPatiently()) return Fail("failed", L"clipboard busy");
  EmptyClipboard();
  std::string reply = "{\"ok\":true}";
  if (!empty) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
    char *p = mem ? (char *)GlobalLock(mem) : nullptr;
    if (p) {
      memcpy(p, bytes.c_str(), bytes.size() + 1);
      GlobalUnlock(mem);
      if (!SetClipboardData(CF_TEXT, mem)) {
        GlobalFree(mem);
        reply = Fail("failed", L"SetClipboardData failed");
      }
    } else {
      if (mem) GlobalFree(mem);
      reply = Fail("failed", L"no memory");
    }
  }
  CloseClipboard();
  return reply;
}

// Milliseconds of the prefix's performance counter: the same clock in every reply.
double ClockMs() {
  static LARGE_INTEGER frequency;
  if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

std::string Ms(double ms) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

// A visible top-level window of the process with exactly this caption.
bool ShowsCaption(DWORD pid, const std::wstring &caption) {
  for (HWND w : TopWindows())
    if (PidOf(w) == pid && IsWindowVisible(w) && CaptionOf(w) == caption) return true;
  return false;
}

// launch EXE [CWD] [args=TEXT] [show=CAPTION timeout=MS]: starts the program; its handle is kept
// for "wait". With line=TEXT the whole command line is TEXT and EXE is ignored: the system finds
// the program in it, as for a launcher that passes no application name (quoted or not). "clock" is the counter just before the start; with show=, the driver polls every
// millisecond until the program shows a window with that caption and gives "shown_ms", the
// time from the start, so that no command round trip counts in it.
std::string CmdLaunch(const Args &a) {
  if (a.pos.empty()) return Fail("bad-args", L"launch EXE [CWD] [args=TEXT|line=TEXT] [show=CAPTION]");
  std::wstring exe = a.pos[0];
  std::wstring cmdline = L"\"" + exe + L"\"";
  if (Has(a, L"args")) cmdline += L" " + Opt(a, L"args");
  if (Has(a, L"line")) cmdline = Opt(a, L"line");
  const wchar_t *cwd = a.pos.size() > 1 && !a.pos[1].empty() ? a.pos[1].c_str() : nullptr;
  std::vector<wchar_t> buf(cmdline.begin(), cmdline.end());
  buf.push_back(0);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  double started = ClockMs();
  if (!CreateProcessW(Has(a, L"line") ? nullptr : exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, cwd, &si, &pi))
    return Fail("failed", L"CreateProcess failed, error " + std::to_wstring(GetLastError()));
  CloseHandle(pi.hThread);
  g_launched[pi.dwProcessId] = Launched{pi.hProcess};
  std::string reply = "{\"ok\":true,\"pid\":" + Num(pi.dwProcessId) + ",\"clock\":" + Ms(started);
  if (Has(a, L"show")) {
    std::wstring caption = Opt(a, L"show");
    DWORD limit = Timeout(a), begin = GetTickCount();
    bool shown;
    while (!(shown = ShowsCaption(pi.dwProcessId, caption)) && GetTickCount() - begin < limit)
      Sleep(1);
    if (!shown)
      return Fail("timeout",
                  L"no window \"" + caption + L"\" of pid " + std::to_wstring(pi.dwProcessId));
    reply += ",\"shown_ms\":" + Ms(ClockMs() - started);
  }
  return reply + "}";
}

// A handle to wait on: the launched one, or one opened now for a process started elsewhere.
HANDLE ProcessHandle(DWORD pid, bool &owned) {
  auto it = g_launched.find(pid);
  owned = false;
  if (it != g_launched.end()) return it->second.process;
  owned = true;
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                     pid);
}

// wait PID [TIMEOUT_MS]: the full 32-bit exit code.
std::string CmdWait(const Args &a) {
  unsigned long long pid, timeout = kDefaultTimeout;
  if (a.pos.empty() || !ParseNumber(a.pos[0], pid) ||
      (a.pos.size() > 1 && !ParseNumber(a.pos[1], timeout)))
    return Fail("bad-args", L"wait PID [TIMEOUT_MS]");
  if (Has(a, L"timeout")) timeout = Timeout(a);
  bool owned;
  HANDLE h = ProcessHandle((DWORD)pid, owned);
  if (!h) return Fail("no-process", L"no such process");
  DWORD r = WaitForSingleObject(h, (DWORD)timeout), code = 0;
  std::string reply;
  if (r == WAIT_TIMEOUT) {
    reply = Fail("timeout", L"process still running");
  } else if (r != WAIT_OBJECT_0 || !GetExitCodeProcess(h, &code)) {
    reply = Fail("failed", L"cannot wait for the process");
  } else {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08lX", (unsigned long)code);
    reply = "{\"ok\":true,\"code\":" + Num(code) + ",\"hex\":" + Q(hex) +
            ",\"signed\":" + Int((int)code) + ",\"clock\":" + Ms(ClockMs()) + "}";
  }
  if (owned) CloseHandle(h);
  return reply;
}

// watch PID [timeout=MS]: looks at the process's top-level windows every millisecond until it
// ends; gives "shown", every window that was visible at a look (in the order first seen, as at
// that moment), and the exit code as wait does.
std::string CmdWatch(const Args &a) {
  unsigned long long pid;
  if (a.pos.empty() || !ParseNumber(a.pos[0], pid)) return Fail("bad-args", L"watch PID [timeout=MS]");
  bool owned;
  HANDLE h = ProcessHandle((DWORD)pid, owned);
  if (!h) return Fail("no-process", L"no such process");
  std::map<HWND, bool> seen;
  std::string shown;
  DWORD limit = Timeout(a), begin = GetTickCount(), r;
  while ((r = WaitForSingleObject(h, 1)) == WAIT_TIMEOUT && GetTickCount() - begin < limit) {
    for (HWND w : TopWindows()) {
      if (PidOf(w) != pid || !IsWindowVisible(w) || seen[w]) continue;
      seen[w] = true;
      shown += (shown.empty() ? "{" : ",{") + TopInfo(w) + "}";
    }
  }
  DWORD code = 0;
  std::string reply;
  if (r == WAIT_TIMEOUT)
    reply = Fail("timeout", L"process still running; shown: " + Wide(shown, CP_UTF8));
  else if (r != WAIT_OBJECT_0 || !GetExitCodeProcess(h, &code))
    reply = Fail("failed", L"cannot wait for the process");
  else
    reply = "{\"ok\":true,\"code\":" + Num(code) + ",\"shown\":[" + shown + "]}";
  if (owned) CloseHandle(h);
  return reply;
}

// memory PID: the process's working set and committed memory, current and peak, in bytes.
std::string CmdMemory(const Args &a) {
  unsigned long long pid;
  if (a.pos.empty() || !ParseNumber(a.pos[0], pid)) return Fail("bad-args", L"memory PID");
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, (DWORD)pid);
  if (!h) return Fail("no-process", L"no such process");
  PROCESS_MEMORY_COUNTERS m;
  ZeroMemory(&m, sizeof m);
  m.cb = sizeof m;
  BOOL ok = K32GetProcessMemoryInfo(h, &m, sizeof m);
  CloseHandle(h);
  if (!ok) return Fail("failed", L"GetProcessMemoryInfo failed");
  return "{\"ok\":true,\"working_set\":" + Num(m.WorkingSetSize) +
         ",\"peak_working_set\":" + Num(m.PeakWorkingSetSize) +
         ",\"pagefile\":" + Num(m.PagefileUsage) +
         ",\"peak_pagefile\":" + Num(m.PeakPagefileUsage) + "}";
}

// clock: the counter that launch and wait report, in milliseconds.
std::string CmdClock(const Args &) { return "{\"ok\":true,\"clock\":" + Ms(ClockMs()) + "}"; }

// kill PID [CODE]
std::string CmdKill(const Args &a) {
  unsigned long long pid, code = 1;
  if (a.pos.empty() || !ParseNumber(a.pos[0], pid) ||
      (a.pos.size() > 1 && !ParseNumber(a.pos[1], code)))
    return Fail("bad-args", L"kill PID [CODE]");
  bool owned;
  HANDLE h = ProcessHandle((DWORD)pid, owned);
  if (!h) return Fail("no-process", L"no such process");
  BOOL ok = TerminateProcess(h, (UINT)code);
  if (ok) WaitForSingleObject(h, kDefaultTimeout);
  if (owned) CloseHandle(h);
  return ok ? "{\"ok\":true}" : Fail("failed", L"TerminateProcess failed");
}

// ---- registry -----------------------------------------------------------------------------

// "HKLM\Software\X" (or HKEY_LOCAL_MACHINE\..., HKCU, HKCR, HKU) into root and subkey.
bool ParseKey(const std::wstring &path, HKEY &root, std::wstring &sub) {
  static const struct {
    const wchar_t *name;
    HKEY key;
  } kRoots[] = {
      {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {L"HKCU", HKEY_CURRENT_USER},  {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {L"HKCR", HKEY_CLASSES_ROOT},  {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {L"HKU", HKEY_USERS},          {L"HKEY_USERS", HKEY_USERS},
  };
  size_t slash = path.find(L'\\');
  std::wstring head = path.substr(0, slash);
  sub = slash == std::wstring::npos ? L"" : path.substr(slash + 1);
  for (const auto &r : kRoots) {
    if (_wcsicmp(head.c_str(), r.name) == 0) {
      root = r.key;
      return true;
    }
  }
  return false;
}

const char *TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_QWORD: return "REG_QWORD";
    case REG_BINARY: return "REG_BINARY";
    case REG_NONE: return "REG_NONE";
    default: return "REG_OTHER";
  }
}

// "type" and "data" members: strings as text, numbers as numbers, the rest as hex.
std::string ValueJson(DWORD type, const std::vector<BYTE> &data) {
  std::string out = std::string("\"type\":") + Q(TypeName(type)) + ",\"data\":";
  const wchar_t *w = (const wchar_t *)data.data();
  size_t wn = data.size() / sizeof(wchar_t);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    size_t n = 0;
    while (n < wn && w[n]) n++;
    return out + Q(std::wstring(w, n));
  }
  if (type == REG_MULTI_SZ) {
    std::string list;
    size_t i = 0;
    while (i < wn && w[i]) {
      size_t n = 0;
      while (i + n < wn && w[i + n]) n++;
      list += (list.empty() ? "" : ",") + Q(std::wstring(w + i, n));
      i += n + 1;
    }
    return out + "[" + list + "]";
  }
  if (type == REG_DWORD && data.size() == 4) return out + Num(*(const DWORD *)data.data());
  if (type == REG_QWORD && data.size() == 8)
    return out + Num(*(const unsigned long long *)data.data());
  return out + Q(Wide(Hex(data.data(), data.size()), CP_UTF8));
}

// regget KEY [name=VALUE]: one value, or every value and subkey name of the key.
std::string CmdRegGet(const Args &a) {
  HKEY root, key;
  std::wstring sub;
  if (a.pos.empty() || !ParseKey(a.pos[0], root, sub))
    return Fail("bad-args", L"regget KEY [name=VALUE]");
  if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return Fail("no-key", a.pos[0]);
  std::string reply;
  if (Has(a, L"name")) {
    std::wstring name = Opt(a, L"name");
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      reply = Fail("no-value", name);
    } else {
      std::vector<BYTE> data(size);
      if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) !=
          ERROR_SUCCESS) {
        reply = Fail("failed", L"RegQueryValueEx failed");
      } else {
        data.resize(size);
        reply = "{\"ok\":true," + ValueJson(type, data) + "}";
      }
    }
  } else {
    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName,
                     &maxData, nullptr, nullptr);
    std::string vals, keys;
    std::vector<wchar_t> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0; i < values; i++) {
      DWORD nameLen = (DWORD)name.size(), size = (DWORD)data.size(), type = 0;
      if (RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &size) !=
          ERROR_SUCCESS)
        continue;
      std::vector<BYTE> bytes(data.begin(), data.begin() + size);
      vals += (vals.empty() ? "" : ",") + Q(std::wstring(name.data(), nameLen)) + ":{" +
              ValueJson(type, bytes) + "}";
    }
    std::vector<wchar_t> keyName(maxSub + 2);
    for (DWORD i = 0; i < subkeys; i++) {
      DWORD len = (DWORD)keyName.size();
      if (RegEnumKeyExW(key, i, keyName.data(), &len, nullptr, nullptr, nullptr, nullptr) ==
          ERROR_SUCCESS)
        keys += (keys.empty() ? "" : ",") + Q(std::wstring(keyName.data(), len));
    }
    reply = "{\"ok\":true,\"values\":{" + vals + "},\"subkeys\":[" + keys + "]}";
  }
  RegCloseKey(key);
  return reply;
}

// regset KEY name=VALUE type=REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY data=DATA
std::string CmdRegSet(const Args &a) {
  HKEY root, key;
  std::wstring sub, type = Opt(a, L"type", L"REG_SZ"), data = Opt(a, L"data");
  if (a.pos.empty() || !ParseKey(a.pos[0], root, sub) || !Has(a, L"name"))
    return Fail("bad-args", L"regset KEY name=VALUE type=TYPE data=DATA");
  std::vector<BYTE> bytes;
  DWORD kind;
  if (type == L"REG_SZ" || type == L"REG_EXPAND_SZ") {
    kind = type == L"REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
    const BYTE *p = (const BYTE *)data.c_str();
    bytes.assign(p, p + (data.size() + 1) * sizeof(wchar_t));
  } else if (type == L"REG_DWORD") {
    unsigned long long v;
    if (!ParseNumber(data, v) || v > 0xFFFFFFFFull)
      return Fail("bad-args", L"bad REG_DWORD " + data);
    kind = REG_DWORD;
    DWORD d = (DWORD)v;
    bytes.assign((const BYTE *)&d, (const BYTE *)&d + 4);
  } else if (type == L"REG_BINARY") {
    kind = REG_BINARY;
    if (data.size() % 2) return Fail("bad-args", L"odd hex length");
    for (size_t i = 0; i < data.size(); i += 2) {
      unsigned long long v;
      if (!ParseNumber(L"0x" + data.substr(i, 2), v)) return Fail("bad-args", L"bad hex");
      bytes.push_back((BYTE)v);
    }
  } else {
    return Fail("bad-args", L"unsupported type " + type);
  }
  if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return Fail("failed", L"cannot create " + a.pos[0]);
  LONG r = RegSetValueExW(key, Opt(a, L"name").c_str(), 0, kind, bytes.data(), (DWORD)bytes.size());
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? "{\"ok\":true}" : Fail("failed", L"RegSetValueEx failed");
}

// regdel KEY [name=VALUE]: the value, or the key with everything below it.
std::string CmdRegDel(const Args &a) {
  HKEY root, key;
  std::wstring sub;
  if (a.pos.empty() || !ParseKey(a.pos[0], root, sub))
    return Fail("bad-args", L"regdel KEY [name=VALUE]");
  if (!Has(a, L"name")) {
    if (sub.empty()) return Fail("bad-args", L"refusing to delete a root key");
    LONG r = RegDeleteTreeW(root, sub.c_str());
    if (r == ERROR_FILE_NOT_FOUND) return Fail("no-key", a.pos[0]);
    if (r == ERROR_SUCCESS) r = RegDeleteKeyW(root, sub.c_str());
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND
               ? "{\"ok\":true}"
               : Fail("failed", L"RegDeleteTree failed");
  }
  if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return Fail("no-key", a.pos[0]);
  LONG r = RegDeleteValueW(key, Opt(a, L"name").c_str());
  RegCloseKey(key);
  if (r == ERROR_FILE_NOT_FOUND) return Fail("no-value", Opt(a, L"name"));
  return r == ERROR_SUCCESS ? "{\"ok\":true}" : Fail("failed", L"RegDeleteValue failed");
}

typedef std::string (*Handler)(const Args &);
struct Command {
  const wchar_t *name;
  Handler handler;
};
const Command kCommands[] = {
    {L"ping", CmdPing},       {L"find", CmdFind},
    {L"msgbox", CmdMsgbox},   {L"controls", CmdControls},
    {L"info", CmdInfo},       {L"click", CmdClick},
    {L"check", CmdCheck},     {L"command", CmdCommand},
    {L"close", CmdClose},     {L"key", CmdKey},
    {L"settext", CmdSetText}, {L"waitfor", CmdWaitFor},
    {L"gone", CmdGone},       {L"rect", CmdRect},
    {L"bar", CmdBar},
    {L"windows", CmdWindows}, {L"clipboard", CmdClipboard},
    {L"setclip", CmdSetClip}, {L"launch", CmdLaunch},
    {L"wait", CmdWait},       {L"kill", CmdKill},
    {L"regget", CmdRegGet},   {L"regset", CmdRegSet},
    {L"regdel", CmdRegDel},   {L"progress", CmdProgress},
    {L"ticks", CmdTicks},     {L"memory", CmdMemory},
    {L"clock", CmdClock},     {L"watch", CmdWatch},
};

void WriteLine(HANDLE out, const std::string &line) {
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(out, data.data() + done, (DWORD)(data.size() - done), &n, nullptr) || !n)
      ExitProcess(3);
    done += n;
  }
}

// Runs one line; false when the driver should end.
bool Execute(HANDLE out, const std::string &raw) {
  std::string bytes = raw;
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  std::wstring line = Wide(bytes, CP_UTF8), name;
  Args args;
  if (line.find_first_not_of(L" \t") == std::wstring::npos) return true;
  if (!ParseLine(line, name, args)) {
    WriteLine(out, Fail("bad-args", L"cannot parse: " + line));
    return true;
  }
  if (name == L"quit") {
    WriteLine(out, "{\"ok\":true}");
    return false;
  }
  for (const Command &c : kCommands) {
    if (name == c.name) {
      WriteLine(out, c.handler(args));
      return true;
    }
  }
  WriteLine(out, Fail("unknown-command", name));
  return true;
}

}  // namespace

int wmain() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  WriteLine(out, "{\"ok\":true,\"hello\":\"uidriver\",\"pid\":" + Num(GetCurrentProcessId()) +
                     ",\"acp\":" + Num(GetACP()) + "}");
  std::string pending;
  char chunk[4096];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(in, chunk, sizeof chunk, &n, nullptr) || n == 0) break;
    pending.append(chunk, n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!Execute(out, line)) return 0;
    }
  }
  for (auto &entry : g_launched) CloseHandle(entry.second.process);
  return 0;
}
