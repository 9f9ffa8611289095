/*
 * Covers the image validation mode: the formatting of its one-line JSON answer, how the image path
 * is taken from arguments, and a direct check of a good image. It also runs the built program as a
 * child, where each damaged or unsuitable image must give its error code, exit status 1 and
 * exactly one output line. An optional test checks a demo disc when the build names one.
 */
#include "files/validate_iso_mode.h"

#include <gtest/gtest.h>

#include "tests/files/game_disc_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ValidateIsoModeTest, JsonLineEscapesAndFormats) {
  files::DiscImageCheck check;
  check.code = "ERR_NOT_FOUND";
  check.error = "a \"quoted\" \\ path\twith\ncontrol \x01 and \xC3\xA9";
  check.title_id = 0x5A520016;
  check.xdk_build = 5849;
  EXPECT_EQ(files::ValidateIsoJsonLine(check),
            "{\"valid\":false,\"code\":\"ERR_NOT_FOUND\",\"error\":\"a \\\"quoted\\\" \\\\ path\\twith\\ncontrol "
            "\\u0001 and \xC3\xA9\",\"revision\":\"\",\"title_id\":\"0x5A520016\",\"title_name\":\"\","
            "\"xdk_build\":5849,\"sha1\":\"\"}");
}

TEST(ValidateIsoModeTest, PathComesFromTheNextArgumentOrTheEqualsForm) {
  std::vector<WideString> args = {u"zemtar", u"--validate-iso", u"--fullscreen"};
  // The argument after the flag is taken even when it looks like an option; with none, or an empty
  // equals form, the path is empty.
  EXPECT_EQ(files::ValidateIsoPath(args, 1), "--fullscreen");
  args = {u"zemtar", u"--validate-iso"};
  EXPECT_EQ(files::ValidateIsoPath(args, 1), "");
  args = {u"zemtar", u"--validate-iso=/x.iso"};
  EXPECT_EQ(files::ValidateIsoPath(args, 1), "/x.iso");
  args = {u"zemtar", u"--validate-iso="};
  EXPECT_EQ(files::ValidateIsoPath(args, 1), "");
  EXPECT_TRUE(files::IsValidateIsoArgument(u"--validate-iso=abc"));
  // Only the exact flag, or the flag followed by =, is recognised.
  EXPECT_FALSE(files::IsValidateIsoArgument(u"--validate-isos"));
}

TEST(ValidateIsoModeTest, GoodImageLineIsValid) {
  test_support::TempDir dir;
  std::vector<uint8_t> xbe = test_support::TestXbe();
  test_support::AcceptingDescriptor accepted({test_support::DigestOf(xbe)});
  std::string good = (dir / "good.iso").string();
  ASSERT_TRUE(test_support::WriteGameDisc(good, xbe));
  files::DiscImageCheck check;
  // With the executable's digest accepted the check passes, and the line reports the release
  // revision, the larger library build 5849 and the executable's own SHA-1 rather than the
  // image's.
  EXPECT_TRUE(files::CheckDiscImage(good, check));
  EXPECT_EQ(files::ValidateIsoJsonLine(check), "{\"valid\":true,\"code\":\"OK\",\"error\":\"\",\"revision\":\"Verified Release\","
                 "\"title_id\":\"0x5A520016\",\"title_name\":\"Zemtar: The Quellmark\",\"xdk_build\":5849,"
                 "\"sha1\":\"" + test_support::DigestOf(xbe) + "\"}");
}

// Runs the program in a child process, as a script or installer would.
TEST(ValidateIsoModeTest, ProgramInChildProcessAnswersOneLinePerCode) {
  test_support::TempDir dir, scratch;
  std::vector<uint8_t> xbe = test_support::TestXbe();
  std::string good = (dir / "good.iso").string();
  ASSERT_TRUE(test_support::WriteGameDisc(good, xbe));
  std::string other = (dir / "other.iso").string();
  // A different title id gives the wrong-game code.
  ASSERT_TRUE(test_support::WriteGameDisc(other, test_support::TestXbe(0x4D530004, u"Other")));
  std::string no_xbe = (dir / "no_xbe.iso").string();
  // The executable is on the disc, but not under the name default.xbe.
  ASSERT_TRUE(test_support::WriteGameDisc(no_xbe, xbe, "game.xbe"));
  std::string bad_xbe = (dir / "bad_xbe.iso").string();
  ASSERT_TRUE(test_support::WriteGameDisc(bad_xbe, {'n', 'o', 'p', 'e'}));
  test_support::WriteFile(dir / "five.iso", "12345");
  test_support::WriteFile(dir / "plain.iso", std::string(4096, 'x'));
  // A five-byte file fails to open, 4096 bytes of filler are not an image, and the eight-byte file
  // is reported as a compressed archive.
  test_support::WriteFile(dir / "zip.iso", std::string("PK\x03\x04zzzz", 8));
  std::filesystem::create_directories(dir / "folder.iso");
  // The program accepts nothing by digest unless told: a settings-free test
  // title is not available in a child, so a good image reports the revision code.
  struct Case {
    std::vector<std::string> args;
    const char* code;
    int exit_code;
  } cases[] = {
      {{"--validate-iso", good}, "ERR_UNSUPPORTED_REVISION", 1},
      {{"--validate-iso=" + other}, "ERR_WRONG_GAME", 1},
      {{"--validate-iso", no_xbe}, "ERR_NO_DEFAULT_XBE", 1},
      {{"--validate-iso", bad_xbe}, "ERR_INVALID_XBE", 1},
      {{"--validate-iso", (dir / "five.iso").string()}, "ERR_OPEN_FAILED", 1},
      {{"--validate-iso", (dir / "plain.iso").string()}, "ERR_NOT_XISO", 1},
      {{"--validate-iso", (dir / "zip.iso").string()}, "ERR_COMPRESSED_ARCHIVE", 1},
      {{"--validate-iso", (dir / "folder.iso").string()}, "ERR_IS_DIRECTORY", 1},
      {{"--validate-iso"}, "ERR_NOT_FOUND", 1},
  };
  for (const Case& c : cases) {
    // The program path is also passed as the first argument, as a shell would pass it.
    std::vector<std::string> args = {ZEMTAR_PROGRAM_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test_support::ChildResult r =
        test_support::RunChild(ZEMTAR_PROGRAM_PATH, args, {{"XBE_EXE_DIR", dir.path().string()}}, scratch.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << c.code;
    // Each answer must start with the invalid flag and the expected code and contain exactly one
    // newline.
    EXPECT_EQ(r.out.find("{\"valid\":false,\"code\":\"" + std::string(c.code) + "\""), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

#ifdef ZEMTAR_DEMO_ISO
// The demo disc is accepted by its digest but is never passed off as the
// retail game.
TEST(ValidateIsoModeTest, TheDemoDiscIsNamedTheDemo) {
  test_support::TempDir dir, scratch;
  // Compiled only when the build defines the demo image path; success exits with 0.
  test_support::ChildResult r = test_support::RunChild(ZEMTAR_PROGRAM_PATH, {"--validate-iso", ZEMTAR_DEMO_ISO},
                                                       {{"XBE_EXE_DIR", dir.path().string()}}, scratch.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"revision\":\"Verified Demo\""), std::string::npos) << r.out;
}
#endif

}  // namespace
