/*
 * Registers the file-system kernel exports with the runtime, binding each ordinal and export name
 * to its handler in the files namespace. One static table holds a row per export, and a single
 * loop passes every row to RegisterKernelExport. Adding an export therefore means adding a row
 * here and declaring its handler in the header.
 */
#include "files/file_exports.h"

#include "runtime/kernel_exports.h"

namespace runtime {

void RegisterFileExports() {
  // One table entry: the ordinal, the export name and the handler the runtime calls for it.
  struct Row {
    uint32_t ordinal;
    const char* name;
    TranslatedFunction handler;
  };
  // Rows are grouped by purpose rather than sorted by ordinal, and each is registered in the order
  // written.
  static const Row kRows[] = {
      {190, "NtCreateFile", files::NtCreateFile},
      {202, "NtOpenFile", files::NtOpenFile},
      {219, "NtReadFile", files::NtReadFile},
      {236, "NtWriteFile", files::NtWriteFile},
      {220, "NtReadFileScatter", files::NtReadFileScatter},
      {237, "NtWriteFileGather", files::NtWriteFileGather},
      {211, "NtQueryInformationFile", files::NtQueryInformationFile},
      {226, "NtSetInformationFile", files::NtSetInformationFile},
      {218, "NtQueryVolumeInformationFile", files::NtQueryVolumeInformationFile},
      {76, "IoQueryVolumeInformation", files::IoQueryVolumeInformation},
      {207, "NtQueryDirectoryFile", files::NtQueryDirectoryFile},
      {210, "NtQueryFullAttributesFile", files::NtQueryFullAttributesFile},
      {195, "NtDeleteFile", files::NtDeleteFile},
      {198, "NtFlushBuffersFile", files::NtFlushBuffersFile},
      {200, "NtFsControlFile", files::NtFsControlFile},
      {196, "NtDeviceIoControlFile", files::NtDeviceIoControlFile},
      {67, "IoCreateSymbolicLink", files::IoCreateSymbolicLink},
      {69, "IoDeleteSymbolicLink", files::IoDeleteSymbolicLink},
      {203, "NtOpenSymbolicLinkObject", files::NtOpenSymbolicLinkObject},
      {215, "NtQuerySymbolicLinkObject", files::NtQuerySymbolicLinkObject},
  };
  for (const Row& row : kRows) RegisterKernelExport(row.ordinal, row.name, row.handler);
}

}  // namespace runtime
