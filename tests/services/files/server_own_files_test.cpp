// The server's own files are refused by every file method under every spelling that reaches them,
// and stay as they were; other files, the client's own among them, are reached as before.
#include "services/files/server_own_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <vector>

#include "codec/packets.h"
#include "common/atomic_file.h"
#include "services/files/file_reader.h"
#include "services/files/file_store.h"
#include "services/files/file_transfer.h"
#include "services/files/replacement_file.h"
#include "tests/services/files/files_test_support.h"

namespace velmora::test {
namespace {

// base/app is the application folder with its exchange folder Upload/. Own files: CONFIG.CFG, the
// database test.db and the executable velmora beside it, a key inside Upload/, and DataBase.CFG,
// which does not exist. In both folders "same" links to the folder itself.
class ServerOwnFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(App() / "Upload");
    WriteFile(App() / "CONFIG.CFG", "[CONFIG]\nPassword=velmo\n");
    WriteFile(App() / "test.db", "SQLite format 3");
    WriteFile(App() / "velmora",
              "\x7f"
              "ELF");
    WriteFile(App() / "Upload" / "server.key", "-----BEGIN PRIVATE KEY-----");
    fs::create_directory_symlink(App(), App() / "same");
    fs::create_directory_symlink(App() / "Upload", App() / "Upload" / "same");
    SetServerOwnFiles({Own("CONFIG.CFG"), Own("DataBase.CFG"), Own("test.db"), Own("velmora"),
                       Own("Upload/server.key")});
  }
  void TearDown() override { SetServerOwnFiles({}); }

  fs::path App() const { return fs::path(base_.Path()) / "app"; }
  std::string Own(const std::string& rel) const { return (App() / rel).string(); }

  TempDir base_;
};

struct Spelling {
  std::string label;
  std::string name;   // as the client sends it, relative to the method's folder
  std::string shown;  // the path the message names; empty: refused as a path instead
};

// The spellings that reach the file `rel` (relative to `folder`, no "..") from `folder`. For a file
// that exists, links are made here: a symbolic link to it beside it, a hard link in the exchange
// folder.
std::vector<Spelling> SpellingsOf(const fs::path& folder, const fs::path& app,
                                  const std::string& rel, const std::string& tag) {
  const std::string base = folder.string() + "/";
  std::vector<Spelling> out = {
      {"plain", rel, base + rel},
      {"./", "./" + rel, base + rel},
      {"x/../", "x/../" + rel, base + rel},
      {"backslashes", "x\\..\\" + rel, base + rel},
      {"folder link", "same/" + rel, base + "same/" + rel},
      {"absolute", base + rel, ""},
  };
  if (!fs::exists(folder / rel)) return out;  // a link to a missing file: see the test below
  if (rel.find('/') == std::string::npos) {
    const std::string link = "sym-" + tag;
    if (!fs::is_symlink(folder / link)) fs::create_symlink(rel, folder / link);
    out.push_back({"symbolic link", link, base + link});
  }
  {
    const fs::path hard = app / "Upload" / ("hard-" + tag);
    if (!fs::exists(hard)) fs::create_hard_link(folder / rel, hard);
    if (folder == app) {
      out.push_back({"hard link", "Upload/hard-" + tag, hard.string()});
    } else {
      out.push_back({"hard link", "hard-" + tag, hard.string()});
    }
  }
  return out;
}

// The text of a refusal: ErrMsg, or the message raised.
using Method = std::function<std::string(const std::string& root, const std::string& name)>;

std::pair<std::string, std::string> Split(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut == std::string::npos) return {"", name};
  return {name.substr(0, cut), name.substr(cut + 1)};
}

std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "not refused";
}

const std::vector<std::pair<std::string, Method>>& StoreMethods() {
  static const std::vector<std::pair<std::string, Method>> methods = {
      {"ReadData",
       [](const std::string& root, const std::string& name) {
         std::string err;
         const auto [path, file] = Split(name);
         const OleVariant result = ReadData(root, path, file, err);
         EXPECT_TRUE(result.IsEmpty()) << name;
         return err;
       }},
      {"PostData",
       [](const std::string& root, const std::string& name) {
         std::string err;
         const auto [path, file] = Split(name);
         PostData(OleVariant::Bytes("evil"), root, path, file, err);
         return err;
       }},
      {"DeleteData",
       [](const std::string& root, const std::string& name) {
         std::string err;
         const auto [path, file] = Split(name);
         DeleteData(root, path, file, err);
         return err;
       }},
  };
  return methods;
}

const std::vector<std::pair<std::string, Method>>& ExchangeMethods() {
  static const std::vector<std::pair<std::string, Method>> methods = {
      {"DownLoadFile",
       [](const std::string& root, const std::string& name) {
         int32_t size = -1;
         const std::string raised = Raised([&] { DownLoadFile(root, name, size); });
         EXPECT_EQ(size, -1) << name;
         return raised;
       }},
      {"UploadFile",
       [](const std::string& root, const std::string& name) {
         return Raised([&] { UploadFile(root, CompressToPacket("evil"), name); });
       }},
  };
  return methods;
}

void ExpectRefused(const std::string& text, const Spelling& spelling) {
  if (spelling.shown.empty()) {
    EXPECT_EQ(text.rfind("Refused path \"", 0), 0u) << text;
  } else {
    EXPECT_EQ(text, ServerOwnFileMessage(spelling.shown));
  }
}

TEST_F(ServerOwnFilesTest, EverySpellingOfAnOwnFileIsRefusedByEveryMethodAndNothingChanges) {
  const std::string root = App().string() + "/";
  const fs::path upload = App() / "Upload";
  // The links are made first, so that the snapshot holds them.
  std::vector<Spelling> store;
  for (const char* rel : {"CONFIG.CFG", "DataBase.CFG", "test.db", "velmora"}) {
    for (Spelling& s : SpellingsOf(App(), App(), rel, rel)) store.push_back(std::move(s));
  }
  // The exchange folder's own file, and the hard links there to the files beside it.
  std::vector<Spelling> exchange = SpellingsOf(upload, App(), "server.key", "key");
  for (const char* rel : {"CONFIG.CFG", "test.db", "velmora"}) {
    const std::string link = std::string("hard-") + rel;
    exchange.push_back({std::string("hard link to ") + rel, link, (upload / link).string()});
  }
  const auto before = Snapshot(base_.Path());
  ASSERT_EQ(before.size(), 16u);  // the folders, files and links above

  for (const auto& [method, call] : StoreMethods()) {
    for (const Spelling& s : store) {
      SCOPED_TRACE(method + " " + s.label + " " + s.name);
      ExpectRefused(call(root, s.name), s);
    }
  }
  for (const auto& [method, call] : ExchangeMethods()) {
    for (const Spelling& s : exchange) {
      SCOPED_TRACE(method + " " + s.label + " " + s.name);
      ExpectRefused(call(root, s.name), s);
    }
  }
  EXPECT_EQ(Snapshot(base_.Path()), before);
}

TEST_F(ServerOwnFilesTest, AMissingOwnFileCanBeCreatedNeitherAsAFileNorAsAFolder) {
  const std::string root = App().string() + "/";
  std::string err;
  PostData(OleVariant::Bytes("DriverID=SQLite"), root, "", "DataBase.CFG", err);
  EXPECT_EQ(err, ServerOwnFileMessage(Own("DataBase.CFG")));
  PostData(OleVariant::Bytes("x"), root, "DataBase.CFG", "x", err);
  EXPECT_EQ(err, ServerOwnFileMessage(Own("DataBase.CFG")));
  PostData(OleVariant::Bytes("x"), root, "same/DataBase.CFG/deeper", "x", err);
  EXPECT_EQ(err, ServerOwnFileMessage(Own("DataBase.CFG")));
  // A dangling link in its name is replaced by the write, never followed.
  fs::create_symlink("DataBase.CFG", App() / "dangling");
  PostData(OleVariant::Bytes("x"), root, "", "dangling", err);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(App() / "DataBase.CFG"));
  EXPECT_FALSE(fs::is_symlink(App() / "dangling"));
}

TEST_F(ServerOwnFilesTest, AnOwnFileReplacedByRenameIsStillKnownByItsNewIdentity) {
  // The settings are saved by writing a new file and renaming it over the old one.
  WriteFile(App() / "CONFIG.CFG.new", "[CONFIG]\nPassword=changed\n");
  fs::rename(App() / "CONFIG.CFG.new", App() / "CONFIG.CFG");
  fs::create_hard_link(App() / "CONFIG.CFG", App() / "Upload" / "copy");
  int32_t size = -1;
  EXPECT_EQ(Raised([&] { DownLoadFile(App().string(), "copy", size); }),
            ServerOwnFileMessage(Own("Upload/copy")));
}

// The path is checked while the link leads to a plain file, then the link is swapped: what is
// opened is checked again, so the read hands out nothing and the write lands nowhere.
TEST_F(ServerOwnFilesTest, ALinkSwappedAfterThePathCheckReachesNothing) {
  const std::string settings = ReadFile(App() / "CONFIG.CFG");
  fs::create_directories(App() / "Upload" / "real");
  fs::create_directories(App() / "sub");
  WriteFile(App() / "Upload" / "plain.txt", "plain");
  WriteFile(App() / "sub" / "plain.txt", "plain");
  struct Case {
    std::string label;
    fs::path root;  // the method's folder
    std::string link, name;
    std::string harmless, swapped;  // what the link leads to at the check, and after it
  };
  const Case reads[] = {
      // Out of the exchange folder: refused as a path that leads outside.
      {"exchange", App() / "Upload", "link", "link", "plain.txt", "../CONFIG.CFG"},
      // Inside the store's folder: refused as one of the server's own files.
      {"store", App(), "sub/link", "sub/link", "plain.txt", "../CONFIG.CFG"},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.label);
    fs::create_symlink(c.harmless, c.root / c.link);
    const SafePath source = ResolveInside(c.root.string(), {c.name});
    fs::remove(c.root / c.link);
    fs::create_symlink(c.swapped, c.root / c.link);
    TMemoryStream content;
    EXPECT_ANY_THROW(ReadWholeFile(source, content));
    EXPECT_EQ(content.Size(), 0u);
  }
  // A folder swapped for a link to the application folder after the check.
  fs::create_directory_symlink("real", App() / "Upload" / "dir");
  const SafePath target = ResolveInside((App() / "Upload").string(), {"dir/CONFIG.CFG"});
  fs::remove(App() / "Upload" / "dir");
  fs::create_directory_symlink("..", App() / "Upload" / "dir");
  EXPECT_ANY_THROW(ReplacementFile file(target));
  EXPECT_EQ(ReadFile(App() / "CONFIG.CFG"), settings);
  EXPECT_EQ(EntriesOf(App()),
            (std::set<std::string>{"CONFIG.CFG", "Upload", "same", "sub", "test.db", "velmora"}));
}

// A hard link made to a settings file before it was replaced by rename still holds the former
// contents: it stays refused while it exists, whether the file was replaced by another program
// or, twice between two calls, by the server's own writer.
TEST_F(ServerOwnFilesTest, AHardLinkToAFormerOwnFileIsRefusedWhileItLasts) {
  const std::string root = App().string() + "/";
  const fs::path upload = App() / "Upload";
  fs::create_hard_link(App() / "CONFIG.CFG", upload / "by-other");
  WriteFile(App() / "CONFIG.CFG.new", "[CONFIG]\nPassword=second\n");
  fs::rename(App() / "CONFIG.CFG.new", App() / "CONFIG.CFG");
  ASSERT_TRUE(ReplaceFileContents(Own("CONFIG.CFG"), "[CONFIG]\nPassword=third\n"));
  fs::create_hard_link(App() / "CONFIG.CFG", upload / "by-server");
  ASSERT_TRUE(ReplaceFileContents(Own("CONFIG.CFG"), "[CONFIG]\nPassword=fourth\n"));

  for (const char* link : {"by-other", "by-server"}) {
    SCOPED_TRACE(link);
    std::string err;
    EXPECT_TRUE(ReadData(root, "Upload", link, err).IsEmpty());
    EXPECT_EQ(err, ServerOwnFileMessage((upload / link).string()));
    int32_t size = -1;
    EXPECT_EQ(Raised([&] { DownLoadFile(root, link, size); }),
              ServerOwnFileMessage((upload / link).string()));
  }
  // Once its last link is gone, a former file is no longer remembered; a new file is served.
  fs::remove(upload / "by-other");
  WriteFile(upload / "by-other", "mine");
  std::string err;
  EXPECT_EQ(ByteArrayToBytes(ReadData(root, "Upload", "by-other", err)), "mine");
  EXPECT_EQ(err, "");
}

TEST_F(ServerOwnFilesTest, OtherFilesAndTheClientsOwnStayReachable) {
  const std::string root = App().string() + "/";
  std::string err = "stale";
  // Another letter case names another file on this system.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "config.cfg"}, {"Upload", "notes.txt"}, {"Data/2026", "test.db"}}) {
    SCOPED_TRACE(path + "/" + name);
    PostData(OleVariant::Bytes("mine"), root, path, name, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ByteArrayToBytes(ReadData(root, path, name, err)), "mine");
    EXPECT_EQ(err, "");
    DeleteData(root, path, name, err);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(App() / path / name));
  }
  EXPECT_TRUE(UploadFile(root, CompressToPacket("upload"), "mine.bin"));
  int32_t size = -1;
  EXPECT_EQ(PacketToBytes(DownLoadFile(root, "mine.bin", size)), "upload");
  EXPECT_EQ(ReadFile(App() / "CONFIG.CFG"), "[CONFIG]\nPassword=velmo\n");
  EXPECT_FALSE(fs::exists(App() / "DataBase.CFG"));
}

TEST_F(ServerOwnFilesTest, NothingIsRefusedOnceTheSetIsEmptied) {
  SetServerOwnFiles({});
  std::string err;
  EXPECT_EQ(ByteArrayToBytes(ReadData(App().string(), "", "CONFIG.CFG", err)),
            "[CONFIG]\nPassword=velmo\n");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace velmora::test
