// SPDX-License-Identifier: GPL-2.0-or-later
// files.h - the per-user directory, the settings file and the one way out.
#pragma once

#include <cstddef>
#include <cstdint>

// The settings record, stored raw as the 284-byte settings file
// ~/.ziruza/ziruza.config (integers little-endian on disk).
struct config_struct {
  int32_t ignore_config;  // non-zero: leave the file as it is at exit
  int32_t useconfig;
  int32_t useWexdlocal;
  int32_t checkandStartDoru;
  int32_t specifyip;
  char ip[255];
  uint8_t alignment;  // carries no value; written back as read
  int32_t first_time;  // 1 when no whole record could be read
  int32_t time_used;   // the chat pane's timestamp toggle
};
static_assert(sizeof(config_struct) == 284, "the settings file is 284 bytes");
static_assert(offsetof(config_struct, ip) == 20 && offsetof(config_struct, alignment) == 275 &&
                  offsetof(config_struct, first_time) == 276 && offsetof(config_struct, time_used) == 280,
              "the settings file's layout");

extern config_struct options_file;

// Makes sure ~/.ziruza and its two cache directories exist; ends the
// process with status 255 when one cannot be created.
void checkAndCreateHomeDir();
// Fills options_file from the settings file, or with defaults.
void readConfig();
// Saves options_file; 0 on success, also when the file is to stay as it
// is (its first word asks so, or this user may not both read and write
// it), -1 on failure.
int writeConfig();

// Says once, in the chat pane, when ui.ini is to stay as it is
// (UiStateWritable): what the user changes in this run is lost at its end.
void SayWhenTheLayoutStays();

// The one way out: ends the engine link, saves the settings (an error box
// when that fails), quits the main loop and closes every modal dialog
// still up, as its close button would.  Callable from the main thread
// with the GDK lock held, or from any other thread without it.
void PleaseExit();
// SIGTERM and SIGINT end the program through PleaseExit with nobody asked:
// a settings file that cannot be saved is reported on standard error only,
// and a write-error box already up is closed.  Main thread, before the
// main loop runs.
void EndOnSignals();
