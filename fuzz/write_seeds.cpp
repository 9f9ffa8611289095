// Writes each fuzz target's seed inputs, made with the builders the tests
// use, into <folder>/<target>/.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/cache/cache_files.h"
#include "gpu/d3d12/texture_image.h"
#include "input/replay_file.h"
#include "platform/image/image_file.h"
#include "tests/support/xbox_archive.h"
#include "tests/support/zip_builder.h"
#include "tools/disc_writer/disc_writer.h"
#include "tools/xbe_writer/xbe_writer.h"

namespace fs = std::filesystem;

namespace {

// Root folder from the command line. Every seed and the disc image go beneath it, so main sets it
// before the first Seed call.
fs::path out_folder;

// Writes the bytes unchanged to out_folder/target/name, creating the target folder first. It
// accepts any container with data() and size(); here that is std::string or std::vector<uint8_t>.
template <typename Bytes>
void Seed(const char* target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = out_folder / target;
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a new spec on each call, so BuildXbe and each variant build get their own. The spec holds
// a preloaded 64-byte .text section, a second section, one library, TLS data and three kernel
// imports.
xbe_writer::XbeSpec Spec() {
  xbe_writer::XbeSpec spec;
  spec.sections.push_back({".text", xbe_writer::kSectionPreload, 0x11000, 0x2000, std::string(64, '\x90')});
  spec.sections.push_back({"XPP", 0, 0x14000, 0x1000, "later"});
  spec.libraries.push_back({"XAPILIB", 1, 0, 5849, 0});
  spec.has_tls = true;
  spec.tls = {0x15000, 0x15010, 0x15020, 0, 0x30, 0};
  spec.kernel_imports = {156, 128, 7};
  return spec;
}

// Builds two entries: a vertex program payload made from four words, and a 240-byte .psh filled
// with 7. The result is both the shader_archive_fuzz seed and media/a.xbox on the disc image.
std::vector<uint8_t> ShaderArchive() {
  return test_support::BuildXboxArchive(
      {{"shaders/a.vsh", test_support::VertexProgramPayload({0, 0x0020001B, 0x0836106C, 0x2F100FF9})},
       {"shaders/b.psh", std::vector<uint8_t>(240, 7)}});
}

// Appends raw bytes in host byte order, so each multi-byte field below follows the machine's own
// endianness.
void Put(std::string& out, const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }

}  // namespace

int main(int argc, char** argv) {
  // Takes exactly one argument, the output folder. Anything else prints usage and returns 2, which
  // differs from the 1 returned when the disc image can't be written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds <folder>\n");
    return 2;
  }
  out_folder = argv[1];

  // The plain XBE is used only as the disc's default.xbe. The header target's seeds are one file
  // per variant, each named by VariantName.
  const std::vector<uint8_t> xbe = xbe_writer::BuildXbe(Spec());
  for (xbe_writer::Variant v : xbe_writer::AllVariants()) {
    Seed("xbe_header_fuzz", xbe_writer::VariantName(v), xbe_writer::BuildXbeVariant(Spec(), v));
  }

  const std::vector<uint8_t> archive = ShaderArchive();
  // The disc has default.xbe at its root and a media folder holding the shader archive and a text
  // file. So the disc seed carries the same XBE and archive bytes as the other targets.
  const disc_writer::DiscNode disc = disc_writer::Folder(
      "", {disc_writer::File("default.xbe", std::string(xbe.begin(), xbe.end())),
           disc_writer::Folder("media", {disc_writer::File("a.xbox", std::string(archive.begin(), archive.end())),
                                         disc_writer::File("readme.txt", "hello")})});
  // WriteDiscImage takes a path instead of going through Seed, so its target folder has to exist
  // first.
  fs::create_directories(out_folder / "disc_image_fuzz");
  std::string error;
  // This is the only failure that stops the run. Seeds written before it stay on disk.
  if (!disc_writer::WriteDiscImage(disc, (out_folder / "disc_image_fuzz" / "small.iso").string(), {}, &error)) {
    std::fprintf(stderr, "write_seeds: %s\n", error.c_str());
    return 1;
  }

  // Mixes comments, unknown keys and an unknown table with known keys. The dotted.toml seed below
  // adds dotted keys, a quoted key and an inline table.
  Seed("settings_fuzz", "full.toml",
       std::string("# mine\nfps_cap = 30 # steady\nwidth = 1280\nvsync = true\ndisplay_mode = 'windowed'\n"
                   "iso_path = [47, 255]\nmy_note = 'keep me'\n\n[mine]\na = [1, 2]\n[controls]\nbind = 'pad'\n"));
  Seed("settings_fuzz", "dotted.toml", std::string("a.b.c = 1\n[s.t]\n'q k' = { x = 1 }\n"));

  // Both replay seeds share this default-constructed header.
  ReplayHeader header;
  // The frame ids are stored out of order (5, 2, 9). The replay target sorts the frames it
  // presents, not the samples themselves.
  std::vector<ReplaySample> samples(3);
  samples[0].frame_id = 5;
  samples[1].frame_id = 2;
  samples[2].frame_id = 9;
  samples[2].buttons = 0x10;
  Seed("replay_fuzz", "three.rec", EncodeReplay(header, samples));

  // One set of adapter ids is shared by the metadata seed and the library seed.
  const gpu::AdapterIds ids{0x10DE, 0x1C82, 0x1234, 1};
  // Two pending shaders with keys 1 and 2, carrying 3 and 40 bytes of code.
  Seed("shader_cache_fuzz", "shaders.bin", gpu::SerializeShaders({gpu::PendingShader{1, {1, 2, 3}}, gpu::PendingShader{2, std::vector<uint8_t>(40, 9)}}));
  Seed("shader_cache_fuzz", "meta.bin", gpu::SerializeMeta(ids, {{1, 2}, {3, 4}}, {gpu::PsoKey{}}));
  const uint8_t body[] = {1, 2, 3, 4};
  // A library file with a 4-byte body. shader_cache_fuzz reads only a header from it, and only
  // when the input is at least kLibraryHeaderSize long.
  Seed("shader_cache_fuzz", "library.bin", gpu::BuildLibraryFile(ids, 7, body));

  // "ZPL1", the cache UUID (replaced by the target), one entry, no Vulkan data.
  std::string library;
  // Layout: magic, 16 UUID bytes, entry count, then for the entry a name length in characters, the
  // name, a compute flag, a hash and a Vulkan data size.
  const uint32_t magic = 0x314c505a, count = 1, length = 2, compute = 0;
  const uint64_t hash = 0x1234, cache_size = 0;
  // The name is written as sizeof name bytes, so its width follows the platform's wchar_t.
  const wchar_t name[2] = {L'p', L'1'};
  Put(library, &magic, 4);
  library.append(16, '\0');
  Put(library, &count, 4);
  Put(library, &length, 4);
  Put(library, name, sizeof name);
  Put(library, &compute, 4);
  Put(library, &hash, 8);
  Put(library, &cache_size, 8);
  Seed("pipeline_library_fuzz", "one_entry.bin", library);

  Seed("shader_archive_fuzz", "two_shaders.xbox", archive);

  const std::string repo = "https://github.com/zemtar-project/Zemtar-Vorlix";
  Seed("release_json_fuzz", "release.json",
       "{\"tag_name\":\"v2.0.0\",\"name\":\"Two\",\"html_url\":\"" + repo +
           "/releases/tag/v2.0.0\",\"body\":\"notes \\u00e9\",\"assets\":[{\"name\":\"Zemtar-linux.zip\","
           "\"browser_download_url\":\"" + repo + "/releases/download/v2.0.0/Zemtar-linux.zip\",\"size\":1000,"
           "\"digest\":\"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"}]}");
  Seed("release_json_fuzz", "tags.json", std::string("[{\"name\":\"v1.2.3\"},{\"name\":\"v1.10.0-beta.1\"}]"));

  using Entry = test_support::ZipEntry;
  // One top folder holding a script and a symlink, whose relative target names the script.
  Seed("update_archive_fuzz", "payload.zip",
       test_support::BuildZip({{Entry::Type::kFolder, "Zemtar/", "", ""},
                               {Entry::Type::kFile, "Zemtar/Zemtar", "#!/bin/sh\n", ""},
                               {Entry::Type::kSymlink, "Zemtar/link", "", "Zemtar"}}));

  // Two public peers, one private source, broadcasts and a unicast back.
  std::string datagrams;
  // Three fixed 14-byte records, written back to back with no length or separator between them.
  const uint8_t records[][14] = {{8, 8, 8, 8, 0x0C, 0x1C, 0x0C, 0x1C, 255, 255, 255, 255, 0x0C, 0x1C},
                                 {9, 9, 9, 9, 0x30, 0x39, 0x0C, 0x1C, 8, 8, 8, 8, 0x0C, 0x1C},
                                 {192, 168, 1, 2, 0x0C, 0x1C, 0x0C, 0x1C, 9, 9, 9, 9, 0x0C, 0x1C}};
  for (const auto& r : records) Put(datagrams, r, sizeof r);
  Seed("datagram_fuzz", "peers.bin", datagrams);

  // Pack images: a BC1 DDS with two levels, a B8G8R8A8 one and a PNG.
  using gpu::texturedumper::DdsHeader;
  using gpu::texturedumper::ImageLevel;
  // The first level's 32 bytes come from bc1. The 8 bytes of 0x33 appended after it form the
  // second level.
  const ImageLevel bc1{std::vector<uint8_t>(4 * 8, 0x5A), 16};
  std::vector<uint8_t> dds = DdsHeader(71, 8, 8, 2, bc1);
  dds.insert(dds.end(), bc1.bytes.begin(), bc1.bytes.end());
  dds.insert(dds.end(), 8, 0x33);
  Seed("texture_pack_fuzz", "bc1.dds", dds);
  // 4 by 2 pixels at 4 bytes each, in one level.
  const ImageLevel bgra{std::vector<uint8_t>(4 * 2 * 4, 0x80), 16};
  std::vector<uint8_t> bgra_dds = DdsHeader(87, 4, 2, 1, bgra);
  bgra_dds.insert(bgra_dds.end(), bgra.bytes.begin(), bgra.bytes.end());
  Seed("texture_pack_fuzz", "bgra.dds", bgra_dds);
  std::string png_error;
  // 6 by 5 pixels at 4 bytes, with a row stride of 6 * 4. WritePngFile writes straight into
  // texture_pack_fuzz, which the DDS seeds above have already created.
  const std::vector<uint8_t> pixels(6 * 5 * 4, 0xC4);
  platform::WritePngFile((out_folder / "texture_pack_fuzz" / "small.png").string(), 6, 5, pixels.data(), 6 * 4,
                         &png_error);

  Seed("title_settings_fuzz", "sections.toml",
       std::string("width = 1280\n[controls]\ninput_mode = 'mkb'\nmouse_sensitivity = 2.5\n"
                   "[controls.bindings]\nfire = ['LMB', 'Mouse4']\n[game_options]\nsfx_volume = 35\n"
                   "controller_layout = 3\nvibration = false\n[cheats]\ngod_mode = true\n"
                   "[ui_aspect]\nmode = 'stretched'\n"));
  // Uses a double-quoted string, an unknown key next to the known ones, a trailing comment on a
  // table header, and god_mode given as an integer.
  Seed("title_settings_fuzz", "hand_written.toml",
       std::string("# mine\n[controls] # by hand\ninput_mode = \"pad\"\nmy_key = 1\n[cheats]\ngod_mode = 1\n"));

  // The last line is a command that has been commented out.
  Seed("autotest_script_fuzz", "pad.txt",
       std::string("PAD 0 100 A,START\nPAD 10 20 lb 0 40000 0 0\nPAD_MS 0 5 RIGHT 5 5 5 5 20 9\n"
                   "CAPTURE 3 a.bmp\nCAPTURE_MS 1 /abs/b.bmp\nEXIT 30\n# PAD 0 9 B\n"));
  Seed("autotest_script_fuzz", "mkb.txt",
       std::string("KEY_MS 0 100 W,LSHIFT\nMOUSE_MOVE_MS 0 100 -4\nWHEEL_MS 0 -120\nSET_MS 0 mouse_sensitivity 50\n"
                   "CURSOR_MS 0 10.5 20\nUI_CLICK_MS 0 1 2\nCLIENT_CLICK_MS 0 5 6 640 480\nRMB_CLICK_MS 0\n"
                   "PAD_PULSE_MS 0 3 B\nCAPTURE_MS 0 c.bmp\nEXIT_MS 1\n"));

  // Link and drive lines (L, D) followed by guest paths, several with .. components or a | inside.
  Seed("guest_path_fuzz", "links.txt",
       std::string("L \\??\\E: \\Device\\Harddisk0\\Partition1\nL T: E:\\saves\\..\\..\\..\nD \\??\\X:\n"
                   "E:\\Saves\\slot1\\a.sav\nT:\\..\\etc\\passwd\n\\??\\E:\\saves|..\\..\\x\n"
                   "D:\\media\\..\\..\\y\nE:\\Saves\\outside\\passwd\n\\Device\\CdRom0\\media\n"));

  // Two pads, a sample per port per step, as the recorder writes them.
  std::vector<ReplaySample> pads;
  // 6 frames by 4 ports gives 24 samples, ordered by frame and then port. Ports 0 and 1 are
  // connected. Port 0 presses 0x10 from frame 3 on, port 1 holds analog[0] at 255, and time
  // advances 16667 us per frame.
  for (uint64_t frame = 0; frame < 6; ++frame) {
    for (uint8_t port = 0; port < 4; ++port) {
      ReplaySample sample;
      sample.frame_id = frame;
      sample.timestamp_us = sample.eff_us = frame * 16667;
      sample.port = port;
      sample.connected = port < 2;
      sample.buttons = port == 0 && frame > 2 ? 0x10 : 0;
      sample.analog[0] = port == 1 ? 255 : 0;
      pads.push_back(sample);
    }
  }
  Seed("replay_fuzz", "two_pads.rec", EncodeReplay(header, pads));

  const std::string json = "{\"tag_name\":\"v2.0.0\",\"assets\":[]}";
  // The Content-Length is computed from json, so it matches the body exactly. Each reply after the
  // first follows a "#hop" line.
  Seed("http_reply_fuzz", "redirected.txt",
       "HTTP/1.1 302 Found\r\nLocation: /repos/o/r/releases/latest?page=2\r\nContent-Length: 0\r\n\r\n\n#hop\n"
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\n\r\n" + json);
  // Two redirects: one to an absolute https URL and one to a plain-http loopback URL.
  Seed("http_reply_fuzz", "refused.txt",
       std::string("HTTP/1.1 301 Moved\r\nLocation: https://example.invalid/x\r\n\r\n\n#hop\n"
                   "HTTP/1.1 307 Temporary\r\nLocation: http://127.0.0.1/plain\r\n\r\n"));
  // An interim 100 reply comes before the final one, whose chunked body is a single 5-byte chunk
  // and the end chunk.
  Seed("http_reply_fuzz", "chunked.txt",
       std::string("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5\r\nhello\r\n0\r\n\r\n"));
  // Content-Length claims 100 bytes, but only 5 follow.
  Seed("http_reply_fuzz", "cut.txt", std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"));

  Seed("build_files_fuzz", "config.toml",
       std::string("[xbe]\npath = 'D:\\\\default.xbe'\nentry = 0x11000\npartitions = 4\n"));
  // A single line of three space-separated fields, ended by CRLF.
  Seed("build_files_fuzz", "built.txt", std::string("4096 133000000000000000 0123456789abcdef0123456789abcdef01234567\r\n"));
  return 0;
}
