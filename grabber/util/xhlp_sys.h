// System helpers: the user's special folders, the two families of raw buffer routines (the
// process heap, and the library's own memory manager that the frame buffers come from), and the
// library's message box.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui.h"

namespace ulxgrab {

// Folder identifiers of the shell that this library asks for.
constexpr int kFolderDesktop = 0x0000;
constexpr int kFolderPersonal = 0x0005;
constexpr int kFolderAppData = 0x001A;
constexpr int kFolderLocalAppData = 0x001C;
constexpr int kFolderCommonAppData = 0x0023;

// The folder's path, empty when it cannot be resolved.
std::string GetSpecialFolder(int folderId);

// size bytes from the process heap (not zeroed); True when allocated.
bool HeapGetMem(void*& pointer, int64_t size);
// Returns a non-nil pointer to the heap; pointer := nil; True.
bool HeapFreeMem(void*& pointer);

// pointer := a new block of size bytes (not zeroed); a size below 1 gives nil and False. The
// previous pointer is not freed. An exhausted memory manager throws std::bad_alloc.
bool AllocBuffer(void*& pointer, int64_t size);
// Frees the old block, then as AllocBuffer; the contents are not kept.
bool ReallocBuffer(void*& pointer, int64_t size);
// Frees a non-nil block; pointer := nil; True.
bool FreeBuffer(void*& pointer);

// A modal message box with one OK button and the library's name as its caption (a box without a
// caption would not say who speaks).
void ShowGrabberMessage(const std::string& text,
                        platform::ui::Icon icon = platform::ui::Icon::Information);

}  // namespace ulxgrab
