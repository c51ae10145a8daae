// What the window asks of the desktop for a finished request's output.
#pragma once

#include <QString>

namespace orvane::shell {

// Opens the folder that holds `path` in the system's file manager, with the
// file selected where the platform allows it: Explorer and Finder select
// it, and so does a file manager that offers the freedesktop.org
// FileManager1 interface on the session bus; elsewhere the folder opens
// through the desktop's URL handler. False when the folder is gone or
// nothing could be started.
bool showInFileManager(const QString& path);

// Puts `text` on the system clipboard.
void copyToClipboard(const QString& text);

}  // namespace orvane::shell
