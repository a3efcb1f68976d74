// The layering of the program's own code, checked on the #include lines of
// the sources. The layers, bottom up, and what each stands on:
//
//   platform/com       nothing
//   platform/utf       nothing (pure text conversion)
//   platform/x11       Xlib
//   platform/blit      nothing (pure: no X, no COM, no files)
//   platform/bmp       nothing (pure)
//   platform/runtime   com, utf, x11, Xlib
//   platform/dx7       com, utf, x11, bmp, blit, Xlib
//   resources          runtime
//   app, display       the one class frmMain: com, runtime, the dx7
//                      interfaces (dx7.h, and x11_classes.h to register
//                      the implementation), resources; never Xlib
//
// The build enforces the graph between targets (each layer sees only the
// public include folders of what it links); this test adds what the build
// cannot see: which headers of a layer the program may use, and that no X11
// header reaches the program or the pure layers, directly or through a
// header of ours.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = BF_SOURCE_DIR;

// What the files of a folder may include of the repository, as path
// prefixes from its top.
struct Rule {
  std::string folder;
  std::vector<std::string> mayInclude;
};

const std::vector<std::string> kProgram = {"app/",
                                           "display/",
                                           "platform/com/",
                                           "platform/runtime/",
                                           "resources/",
                                           "platform/dx7/dx7.h",
                                           "platform/dx7/x11_classes.h"};

const std::vector<Rule> kRules = {
    {"app/", kProgram},
    {"display/", kProgram},
    {"platform/com/", {"platform/com/"}},
    {"platform/utf/", {"platform/utf/"}},
    {"platform/blit/", {"platform/blit/"}},
    {"platform/bmp/", {"platform/bmp/"}},
};

struct Include {
  bool angled = false;  // <...> rather than "..."
  std::string name;
};

std::optional<Include> parseInclude(const std::string& line) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::smatch m;
  if (!std::regex_search(line, m, kInclude)) return std::nullopt;
  return Include{m[1] == "<", m[2]};
}

bool isXHeader(const Include& inc) { return inc.name.starts_with("X11/") || inc.name.starts_with("xcb/"); }

// The repository path of a quoted include from `file` (a repository path):
// beside the file first, then from the repository top, as the compiler
// looks. Empty when it names no file of ours.
std::string resolve(const std::string& file, const std::string& name) {
  const fs::path beside = fs::path(file).parent_path() / name;
  if (fs::is_regular_file(kSource / beside)) return beside.lexically_normal().generic_string();
  if (fs::is_regular_file(kSource / name)) return fs::path(name).lexically_normal().generic_string();
  return {};
}

// Why `file` may not include `inc` under `rule`, or empty when it may.
std::string violation(const Rule& rule, const std::string& file, const Include& inc) {
  if (isXHeader(inc)) return "an X11 header";
  if (inc.angled) return {};
  const std::string path = resolve(file, inc.name);
  if (path.empty()) return "no file of ours";
  for (const std::string& prefix : rule.mayInclude)
    if (path.starts_with(prefix)) return {};
  return "outside what " + rule.folder + " stands on";
}

std::vector<Include> includesOf(const std::string& file) {
  std::vector<Include> out;
  std::ifstream in(kSource / file);
  for (std::string line; std::getline(in, line);)
    if (auto inc = parseInclude(line)) out.push_back(*inc);
  return out;
}

std::vector<std::string> sourcesUnder(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp"))
      out.push_back(fs::relative(entry.path(), kSource).generic_string());
  }
  return out;
}

// The first X11 header `file` reaches through the headers of ours it
// includes, as "file -> header -> ... -> <X11/...>", or empty.
std::string xChain(const std::string& file, std::set<std::string>& seen) {
  if (!seen.insert(file).second) return {};
  for (const Include& inc : includesOf(file)) {
    if (isXHeader(inc)) return file + " -> <" + inc.name + ">";
    if (inc.angled) continue;
    const std::string path = resolve(file, inc.name);
    if (path.empty()) continue;
    if (std::string chain = xChain(path, seen); !chain.empty()) return file + " -> " + chain;
  }
  return {};
}

TEST(Layers, TheProgramAndThePureLayersIncludeOnlyWhatTheyStandOn) {
  for (const Rule& rule : kRules) {
    const std::vector<std::string> files = sourcesUnder(rule.folder);
    EXPECT_FALSE(files.empty()) << rule.folder << " holds no sources: is BF_SOURCE_DIR right?";
    for (const std::string& file : files)
      for (const Include& inc : includesOf(file))
        if (std::string why = violation(rule, file, inc); !why.empty())
          ADD_FAILURE() << file << " includes " << inc.name << ": " << why;
  }
}

TEST(Layers, NoXHeaderReachesTheProgramOrThePureLayersThroughOurHeaders) {
  for (const Rule& rule : kRules)
    for (const std::string& file : sourcesUnder(rule.folder)) {
      std::set<std::string> seen;
      if (std::string chain = xChain(file, seen); !chain.empty()) ADD_FAILURE() << chain;
    }
}

// The checker itself catches what it is for, on lines as they would be
// written in these folders.
TEST(LayerRules, RefuseXHeadersAndLayersNotStoodOnAndAllowTheRest) {
  const struct {
    std::string file;
    std::string line;
    bool refused;
  } kCases[] = {
      {"app/main.cpp", "#include <X11/Xlib.h>", true},
      {"display/display.cpp", "  #  include <xcb/xcb.h>", true},
      {"app/frmMain.cpp", "#include \"platform/x11/connection.h\"", true},
      {"display/display.cpp", "#include \"platform/dx7/present.h\"", true},  // dx7's insides
      {"display/display.cpp", "#include \"platform/bmp/bmp.h\"", true},
      {"platform/blit/stretch.cpp", "#include \"platform/com/status.h\"", true},
      {"platform/bmp/bmp.cpp", "#include \"platform/blit/blit.h\"", true},
      {"platform/com/com.cpp", "#include \"platform/runtime/runtime.h\"", true},
      {"app/main.cpp", "#include \"no/such/header.h\"", true},
      {"display/display.cpp", "#include \"app/frmMain.h\"", false},
      {"app/frmMain.h", "#include \"display/display.h\"", false},
      {"app/main.cpp", "#include \"platform/dx7/x11_classes.h\"", false},
      {"display/display.h", "#include \"platform/dx7/dx7.h\"", false},
      {"platform/blit/stretch.cpp", "#include \"kernels.h\"", false},  // beside the file
      {"platform/bmp/bmp.cpp", "#include <cstdint>", false},
  };
  for (const auto& c : kCases) {
    const auto inc = parseInclude(c.line);
    ASSERT_TRUE(inc) << c.line;
    const auto rule = std::find_if(kRules.begin(), kRules.end(),
                                   [&](const Rule& r) { return c.file.starts_with(r.folder); });
    ASSERT_NE(rule, kRules.end()) << c.file;
    EXPECT_EQ(!violation(*rule, c.file, *inc).empty(), c.refused) << c.file << ": " << c.line;
  }
  EXPECT_FALSE(parseInclude("// #include <X11/Xlib.h>"));
}

}  // namespace
