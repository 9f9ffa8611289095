// The game-code library binds its hooks and replaced routines to the
// program's dynamic symbols when it is loaded: each must be there.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ProgramExportsTest, TheProgramExportsEveryTitleHookAndReplacement) {
  std::string symbols;
  FILE* nm = popen("nm -D --defined-only '" ZEMTAR_PROGRAM_PATH "'", "r");
  ASSERT_NE(nm, nullptr);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, nm)) > 0;) symbols.append(buffer, n);
  ASSERT_EQ(pclose(nm), 0);
  for (const char* name :
       {" sub_000DA750\n", " sub_000DBF50\n", " sub_000DD0D0\n", " sub_000DC090\n", " sub_000FEF40\n",
        " sub_0001FBE0\n", " sub_000C25A0\n", " sub_00315480\n", " sub_003154A0\n", " sub_002FA180\n",
        " sub_002FB690\n", " _Z14Hook_HudUpdateR10X86ContextPh\n",
        " _Z23Hook_InputManagerUpdateR10X86ContextPh\n",
        " _Z31Hook_InputManagerGetActionValueR10X86ContextPh\n",
        " _Z25Hook_CameraApplyManualAimR10X86ContextPh\n", " _Z12Hook_AdxLockR10X86ContextPh\n"})
    EXPECT_NE(symbols.find(name), std::string::npos) << name;
}

}  // namespace
