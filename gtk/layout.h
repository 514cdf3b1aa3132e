// SPDX-License-Identifier: GPL-2.0-or-later
// layout.h - sizes that follow the content and the font: the lists'
// column widths, the first window's size and its pane divisions.
//
// A fixed size in pixels suits one font only; at a larger one the headers
// of the lists were cut ("Pin", "Us") and the notebook's tabs ran over the
// pane beside them.  Main thread, GDK lock held.
#pragma once

#include <gtk/gtk.h>

// A column of fixed width, `width` pixels or as wide as its header asks
// (sort arrow included) when that is more: measured again whenever the
// view's style, and with it the font, changes.  The column is in its view.
void SetColumnWidth(GtkTreeViewColumn *column, int width);

// What the remembered layout gave the main window; what it did not give
// is fitted to the content when the window is first shown.
enum RememberedLayout : unsigned {
  kRememberedSize = 1,
  kRememberedSidePane = 2,
  kRememberedChatPane = 4,
};
void KeepRememberedLayout(GtkWidget *window, unsigned remembered);

// The window as wide and high as its content asks, every list's columns
// beside each other (at least kFirstWidth by kFirstHeight), and its panes
// divided so that each list shows its columns whole: what the remembered
// layout did not give.  Within the work area of the monitor it opens on.
// Called once, before the window is first shown.
constexpr int kFirstWidth = 1000;
constexpr int kFirstHeight = 700;
void FitLayoutToContent(GtkWidget *window);

// The part of the primary monitor that the panels leave free.
GdkRectangle WorkArea(GdkScreen *screen);
