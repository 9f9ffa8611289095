/*
 * Declares the file-system kernel exports and the mask matcher for directory listings. Each export
 * is a handler that takes the guest register context, reads its stdcall arguments from it and sets
 * its status there rather than returning a C++ value. RegisterFileExports binds these handlers to
 * their ordinals, so a handler added here also needs a row in that table.
 */
#pragma once

#include <string>

#include "runtime/x86_abi.h"

// The kernel's file-system exports (handlers in the guest-routine convention).
namespace files {

// Every handler shares this signature so it can sit in the runtime's export table; the definitions
// shown use only the context.
void NtCreateFile(X86Context& ctx, unsigned char* mem);
void NtOpenFile(X86Context& ctx, unsigned char* mem);
void NtReadFile(X86Context& ctx, unsigned char* mem);
void NtWriteFile(X86Context& ctx, unsigned char* mem);
// The scatter and gather variants go through the same transfer path as the plain read and write,
// using a page list in place of one buffer.
void NtReadFileScatter(X86Context& ctx, unsigned char* mem);
void NtWriteFileGather(X86Context& ctx, unsigned char* mem);
void NtQueryInformationFile(X86Context& ctx, unsigned char* mem);
void NtSetInformationFile(X86Context& ctx, unsigned char* mem);
void NtQueryVolumeInformationFile(X86Context& ctx, unsigned char* mem);
void IoQueryVolumeInformation(X86Context& ctx, unsigned char* mem);
void NtQueryDirectoryFile(X86Context& ctx, unsigned char* mem);
void NtQueryFullAttributesFile(X86Context& ctx, unsigned char* mem);
void NtDeleteFile(X86Context& ctx, unsigned char* mem);
void NtFlushBuffersFile(X86Context& ctx, unsigned char* mem);
void NtFsControlFile(X86Context& ctx, unsigned char* mem);
void NtDeviceIoControlFile(X86Context& ctx, unsigned char* mem);
void IoCreateSymbolicLink(X86Context& ctx, unsigned char* mem);
void IoDeleteSymbolicLink(X86Context& ctx, unsigned char* mem);
void NtOpenSymbolicLinkObject(X86Context& ctx, unsigned char* mem);
void NtQuerySymbolicLinkObject(X86Context& ctx, unsigned char* mem);

// Glob match of the directory listing: "?" one character, "*" any run,
// compared without regard to ASCII case.
bool MatchFileMask(const std::string& name, const std::string& mask);

}  // namespace files
