# Writes the demo executable's SHA-1 as a header, only when it changed.
file(SHA1 "${XBE}" digest)
set(text "#pragma once\n\n// Generated from the demo disc's default.xbe.\ninline constexpr char kDemoXbeDigestText[] = \"${digest}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUT}" "${text}")
endif()
