// accessors.h -- the settings that the program reads, each with its built-in default.
#pragma once

// String accessors return their own 128-byte buffer (values cut to 127 bytes), valid until
// the next call of the same accessor.

// Looked up while the buffer is empty (so once) and kept for the run; default "-".
const char *GetRegGlobal(void);   // REG_GLOBAL: first level of Software\%s\%s
const char *GetRegLocal(void);    // REG_LOCAL: second level of that key
const char *GetIniFile(void);     // INI_FILE: the INI file that receives [ini]
const char *GetIniSection(void);  // INI_SECTION: the section of that INI file

// Looked up on every call.
const char *GetTitleBar(void);    // TITLEBAR; default "ＴＯＶＥＬＡ アプリケーション"
const char *GetInstTo(void);      // INSTTO; default "TOVELA_APP"
const char *GetExeName(void);     // EXENAME; default "tovela.exe"

// Looked up on every call; null when the setting is absent (or empty).
const char *GetInstGroup(void);   // INST_GROUP: Start-menu group folder
const char *GetInstFol(void);     // INSTFOL: maker's folder in the default install path
const char *GetKeyFile(void);     // KEYFILE: file that marks an Install folder
const char *GetChkReg(void);      // CHKREG: registry value holding the installed version

// Looked up while the cached value is -1 (so a stored -1 is read again each call) and kept;
// default 0.
int GetInstMakeFol(void);         // INSTMAKEFOL: append the install folder names to a choice
int GetChkRegVer(void);           // CHKREGVER: lowest accepted installed version
int GetChkRegVerHigh(void);       // CHKREGVERHIGH: highest accepted installed version
