// Paths, folders, the folder search and the file object.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oskit.h"
#include "testkit.h"

namespace {

class Paths : public AppFolderTest {};

TEST_F(Paths, RelativePathsResolveAgainstTheAppFolderWhateverTheWorkingDir) {
  // Moving to the root makes the two possible bases differ; a path resolved against the working
  // directory would then not match home().
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(std::string(get_cur_path()), home());
  EXPECT_EQ(resolve_path("project\\default\\pex.cfg"), at("project/default/pex.cfg"));
  EXPECT_EQ(resolve_path("/abs/x"), "/abs/x");
  EXPECT_EQ(resolve_path(""), home());
  // Eight bytes cannot hold the resolved path. The caller must get an error and an empty string,
  // not a shortened path that might name something else.
  char small[8];
  EXPECT_EQ(resolve_path("a-long-relative-name", small, sizeof small), SYS_E_TOO_LONG);
  EXPECT_STREQ(small, "");
  unsetenv("PEX_HOME");
  ASSERT_EQ(chdir(home().c_str()), 0);
  EXPECT_EQ(std::string(get_cur_path()), home());  // no PEX_HOME: the working directory
}

TEST_F(Paths, FileSizeOfRegularFilesOnly) {
  write_file(at("flows/a.proc"), "12345");
  write_file(at("flows/empty.proc"), "");
  ASSERT_EQ(0, symlink(at("flows/a.proc").c_str(), at("flows/link.proc").c_str()));
  const std::pair<const char*, int64_t> cases[] = {
      {"flows/a.proc", 5},     {"flows\\a.proc", 5},
      {"flows/empty.proc", 0}, {"flows/link.proc", 5},  // what the link names
      {"flows", -1},           {"flows/missing.proc", -1},
  };
  for (const auto& [path, size] : cases) EXPECT_EQ(size, get_file_size(path)) << path;
  EXPECT_EQ(-1, get_file_size(nullptr));
}

TEST_F(Paths, CreateCopyAndDeleteFolderTrees) {
  EXPECT_EQ(create_path("project\\a\\QuarnApp\\p1"), 0);
  EXPECT_TRUE(is_file_exist("project/a/QuarnApp/p1"));
  write_file(at("project/a/pex.cfg"), "[pex]\n");
  write_file(at("project/a/QuarnApp/p1/config.dat"), "x");
  write_file(at("project/b/old.txt"), "kept");

  // The target already holds old.txt, so this copy has to merge into the folder and not replace
  // it.
  EXPECT_EQ(copy_path("project\\a", "project\\b", 0, 0), 0);
  EXPECT_EQ(read_file(at("project/b/QuarnApp/p1/config.dat")), "x");
  EXPECT_EQ(read_file(at("project/b/old.txt")), "kept");  // copied into an existing folder
  EXPECT_EQ(copy_path("project/missing", "project/c", 0, 0), SYS_E_NOT_FOUND);

  // A root copied into a folder inside itself must end, with one copy of the content.
  EXPECT_EQ(copy_path("project/a", "project/a/inner", 0, 0), 0);
  EXPECT_EQ(read_file(at("project/a/inner/pex.cfg")), "[pex]\n");
  EXPECT_FALSE(is_file_exist("project/a/inner/inner"));

  EXPECT_EQ(delete_path("project/b"), 0);
  EXPECT_FALSE(is_file_exist("project/b"));
  EXPECT_EQ(delete_path("project/b"), 0);  // already gone
  // Each of these names a folder that must not be wiped: the empty path, "." and "project/.." all
  // lead to the application folder, and "/" is the root. The check after the loop shows that the
  // refusals removed nothing.
  for (const char* refused : {"", "/", ".", "project/.."}) {
    EXPECT_EQ(delete_path(refused), SYS_E_ARG) << refused;
  }
  EXPECT_TRUE(is_file_exist("project/a/pex.cfg"));
}

TEST_F(Paths, FindListsMatchesSortedWithFolderAttribute) {
  for (const char* f : {"flow/1020.proc", "flow/1001.proc", "flow/notes.txt", "flow/B.PROC"}) {
    write_file(at(f), "");
  }
  create_path("flow/sub.proc");
  // Collects the names a pattern finds, with "/" added to folders. The first call already fills in
  // a match, so the loop stores before it advances; a failed search returns an empty list and has
  // no handle to close.
  auto names = [](const char* pattern) {
    std::vector<std::string> out;
    SysFindData d{};
    HFIND h = sys_FindFirstFile(pattern, &d);
    if (h == SYS_INVALID_FIND) return out;
    do {
      out.push_back(std::string(d.cFileName) +
                    ((d.dwFileAttributes & SYS_FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
    } while (sys_FindNextFile(h, &d));
    sys_FindClose(h);
    return out;
  };
  // The match ignores case, so B.PROC is found, but the order is by character code: digits, then
  // capitals, then small letters.
  EXPECT_EQ(names("flow\\*.proc"),
            (std::vector<std::string>{"1001.proc", "1020.proc", "B.PROC", "sub.proc/"}));
  EXPECT_EQ(names("flow/*.*"), (std::vector<std::string>{"./", "../", "1001.proc", "1020.proc",
                                                         "B.PROC", "notes.txt", "sub.proc/"}));
  EXPECT_TRUE(names("flow/*.csv").empty());
  EXPECT_TRUE(names("missing/*.proc").empty());
}

// A copy into a folder that holds links where the copy puts its entries replaces the links: the
// file and the folder they point to, outside the tree, stay as they were.
TEST_F(Paths, CopyReplacesLinksInTheDestinationInsteadOfWritingThroughThem) {
  write_file(at("outside/file.txt"), "outside");
  write_file(at("outside/dir/keep.txt"), "outside");
  write_file(at("src/file.txt"), "copied");
  write_file(at("src/dir/new.txt"), "copied");
  create_path("dst");
  ASSERT_EQ(symlink(at("outside/file.txt").c_str(), at("dst/file.txt").c_str()), 0);
  ASSERT_EQ(symlink(at("outside/dir").c_str(), at("dst/dir").c_str()), 0);

  EXPECT_EQ(copy_path("src", "dst", 0, 0), 0);
  EXPECT_EQ(read_file(at("outside/file.txt")), "outside");
  EXPECT_FALSE(is_file_exist("outside/dir/new.txt"));
  EXPECT_EQ(get_path_kind("dst/file.txt"), SYS_PATH_FILE);
  EXPECT_EQ(read_file(at("dst/file.txt")), "copied");
  EXPECT_EQ(get_path_kind("dst/dir"), SYS_PATH_FOLDER);
  EXPECT_EQ(read_file(at("dst/dir/new.txt")), "copied");
}

TEST_F(Paths, KindAndInsideOfPathsByWhatTheyName) {
  write_file(at("a/file"), "");
  create_path("a/b/c");
  ASSERT_EQ(symlink(at("a/b").c_str(), at("link").c_str()), 0);
  EXPECT_EQ(get_path_kind("a/file"), SYS_PATH_FILE);
  EXPECT_EQ(get_path_kind("a/b"), SYS_PATH_FOLDER);
  EXPECT_EQ(get_path_kind("link"), SYS_PATH_LINK);
  EXPECT_EQ(get_path_kind("missing"), SYS_PATH_NONE);
  EXPECT_EQ(get_path_kind(nullptr), SYS_PATH_NONE);

  struct Case {
    const char* path;
    const char* folder;
    int inside;
  };
  const Case cases[] = {
      {"a/b/c", "a", 1},        {"a/b", "a/b", 0},
      {"a/b/../b/", "a/b", 0},  {"a", "a/b", 0},
      {"ab", "a", 0},           {"link/c", "a/b", 1},
      {"a/b/c", "link", 1},     {"a/new/deeper", "a", 1},
      {home().c_str(), "a", 0}, {"a/b", home().c_str(), 1},
      {"a/./b/..", "a", 0},     {"/elsewhere", "a", 0},
      {"a/b/c/", "a/b/", 1},    {"a/b/", "a/b", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_inside_path(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
  // One folder written differently, also where a part is missing or a separator closes it.
  const Case same[] = {{"link", "a/b", 1},      {"a/b/", "a/b", 1},
                       {"a/x/../b/", "a/b", 1}, {"missing/x/../y/", "missing/y", 1},
                       {"a/b", "a", 0},         {"missing/y", "missing/z", 0}};
  for (const Case& c : same) {
    EXPECT_EQ(is_same_path(c.path, c.folder), c.inside) << c.path << " is " << c.folder;
  }
}

class FileObject : public AppFolderTest {
 protected:
  // The test framework builds a new fixture for each test, so each one has its own file object.
  IFiles* f = CreateFiles();
  void TearDown() override {
    ReleaseFiles(f);
    // Zero switches the write failure off. TearDown also runs after a failed ASSERT, so the
    // setting cannot leak into the next test.
    sys_FailNthWrite(0);
    AppFolderTest::TearDown();
  }
  // Reads to the end of the file through a buffer of the given size. An empty line counts as a
  // result of 0 or more, so only a negative result ends the loop.
  std::vector<std::string> lines(int size = 256) {
    std::vector<std::string> out;
    std::vector<char> buf(static_cast<size_t>(size));
    while (f->read_line(buf.data(), size) >= 0) out.push_back(buf.data());
    return out;
  }
};

// A line's text ends at its first NUL, the carriage returns that end it are dropped; a line
// that does not fit its buffer fails the file (it is never read on to its end).
TEST_F(FileObject, ReadsTextLinesAndFailsTheFileAtALineTooLong) {
  const char text[] = "version = 2021\r\n\r\n[proc]\r\r\nab\0cd\r\nx\ry\nlast";
  write_file(at("a.proc"), std::string(text, sizeof text - 1));
  ASSERT_EQ(f->open("a.proc", 0), 0);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"version = 2021", "", "[proc]", "ab", "x\ry", "last"}));
  ASSERT_EQ(f->open_read("a.proc"), 0);
  char small[8];
  EXPECT_EQ(f->read_line(small, sizeof small), SYS_E_TOO_LONG);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(f->read_line(small, sizeof small), -1);  // the whole file is refused
  int word = 0;
  EXPECT_EQ(f->read(&word, 4), -1);
  EXPECT_EQ(f->rewind(), 0);  // reading again from the start clears the refusal
  EXPECT_EQ(f->read(&word, 4), 4);
  EXPECT_EQ(f->read_line(small, sizeof small), SYS_E_TOO_LONG);  // "ion = 2021": 10 bytes
}

// Only regular files open, and nothing waits on a FIFO, a device or a socket, also behind a
// link: a folder scan that meets one goes on past it.
TEST_F(FileObject, OnlyRegularFilesOpen) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", at("zero").c_str()), 0);
  ASSERT_EQ(symlink(at("fifo").c_str(), at("to-fifo").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = at("sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(create_path("dir"), 0);
  write_file(at("plain"), "x\n");
  ASSERT_EQ(symlink(at("plain").c_str(), at("to-plain").c_str()), 0);
  Watchdog("opening special files", [&] {
    for (const char* name : {"fifo", "zero", "to-fifo", "sock", "dir"}) {
      EXPECT_EQ(f->open_read(name), SYS_E_OPEN) << name;
      EXPECT_EQ(f->open(name, 0), SYS_E_OPEN) << name;
    }
  });
  close(sock);
  EXPECT_EQ(f->open_read("to-plain"), 0);  // a link to a regular file is followed
  EXPECT_EQ(lines(), std::vector<std::string>{"x"});
}

TEST_F(FileObject, OpenCreatesAndAppendsOpenReadNeverCreates) {
  EXPECT_EQ(f->open_read("new.txt"), SYS_E_NOT_FOUND);
  EXPECT_FALSE(is_file_exist("new.txt"));
  ASSERT_EQ(f->open("new.txt", 0), 0);
  EXPECT_EQ(f->write_string("one\n"), 0);
  int raw = 2021;
  EXPECT_EQ(f->write(&raw, 4), 0);
  f->close();
  ASSERT_EQ(f->open_read("new.txt"), 0);
  EXPECT_EQ(f->write_string("x"), SYS_E_WRITE);  // read-only
  char line[16];
  // The result is the length without the line end, 3 for "one". The line end is still consumed, so
  // the binary read that follows starts exactly at the four raw bytes.
  EXPECT_EQ(f->read_line(line, sizeof line), 3);
  int back = 0;
  EXPECT_EQ(f->read(&back, 4), 4);
  EXPECT_EQ(back, 2021);
  // At the end of the file read gives 0, whereas read_line gives -1.
  EXPECT_EQ(f->read(&back, 4), 0);
  ASSERT_EQ(f->open("new.txt", 0), 0);
  // Opening an existing file keeps its content, so the old line and raw bytes must be cleared for
  // "fresh" to be the only line.
  EXPECT_EQ(f->clear(), 0);
  EXPECT_EQ(f->write_string("fresh\n"), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"fresh"});
  // A missing file is created, but a missing folder is not.
  EXPECT_EQ(f->open("folder-not-there/x.txt", 0), SYS_E_OPEN);
}

TEST_F(FileObject, NthWriteFailsAndAReplaceKeepsTheOldFileUntilRenamed) {
  write_file(at("matrix.dat"), "old\n");
  // The count starts here and covers the write_string calls below: the first passes, the second
  // fails, the third passes again.
  sys_FailNthWrite(2);
  ASSERT_EQ(f->open("matrix.dat.tmp", 0), 0);
  EXPECT_EQ(f->write_string("new 1\n"), 0);
  EXPECT_EQ(f->write_string("new 2\n"), SYS_E_WRITE);
  EXPECT_EQ(f->write_string("new 3\n"), 0);  // only the n-th write fails
  f->close();
  EXPECT_EQ(read_file(at("matrix.dat")), "old\n");
  EXPECT_EQ(sys_ReplaceFile("matrix.dat.tmp", "matrix.dat"), 0);
  // The failed write left no part of "new 2" behind, and the new content appears under the real
  // name only after the replace.
  EXPECT_EQ(read_file(at("matrix.dat")), "new 1\nnew 3\n");
  EXPECT_FALSE(is_file_exist("matrix.dat.tmp"));
}

// The safe save replaces the file whole, never writes through a link (at the file's name or
// anywhere), and leaves the old content and no temporary file when a write fails.
TEST_F(FileObject, SafeSaveReplacesTheFileAndNeverFollowsALink) {
  write_file(at("outside"), "precious");
  ASSERT_EQ(symlink(at("outside").c_str(), at("pex.cfg").c_str()), 0);
  auto save = [](const char* text) {
    return save_file("pex.cfg", [&](IFiles* file) { return file->write_string(text); });
  };
  EXPECT_EQ(save("[pex]\n"), 0);
  EXPECT_EQ(read_file(at("outside")), "precious");
  struct stat st {};
  ASSERT_EQ(lstat(at("pex.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(at("pex.cfg")), "[pex]\n");

  sys_FailNthWrite(1);
  EXPECT_EQ(save("[pex]\nnew = 1\n"), SYS_E_WRITE);
  EXPECT_EQ(save_file("pex.cfg", [](IFiles*) { return SYS_E_WRITE; }), SYS_E_WRITE);
  EXPECT_EQ(read_file(at("pex.cfg")), "[pex]\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"outside", "pex.cfg"}));
  EXPECT_EQ(save_file("missing-folder/x.ini", [](IFiles*) { return 0; }), SYS_E_OPEN);
}

// Only the safe save's own temporary files go: files and links of its pattern (a link without
// what it points to), never a folder or a name that merely looks alike.
TEST_F(FileObject, LeftoverTemporaryFilesOfTheSafeSavePatternAreRemoved) {
  const std::string removed[] = {"1010.proc.pex-a1b2c3.tmp", "pex.cfg.pex-zzzzzz.tmp"};
  const std::string kept[] = {"1010.proc.tmp",     "pex.cfg.tmp1234_1", "a.pex-a1b2c.tmp",
                              "a.pex-a1b2c3d.tmp", "a.pex-A1B2C3.tmp",  ".pex-a1b2c3.tmp",
                              "a.pex-a1b2c3.tmpx", "1010.proc"};
  for (const std::string& name : removed) write_file(at("flow/" + name), "x");
  for (const std::string& name : kept) write_file(at("flow/" + name), "x");
  write_file(at("target"), "kept");
  ASSERT_EQ(symlink(at("target").c_str(), at("flow/link.pex-000000.tmp").c_str()), 0);
  ASSERT_EQ(create_path("flow/dir.pex-abcdef.tmp"), 0);
  EXPECT_EQ(remove_temp_files("flow"), 3);
  for (const std::string& name : removed) {
    EXPECT_FALSE(is_file_exist(("flow/" + name).c_str())) << name;
  }
  for (const std::string& name : kept) EXPECT_TRUE(is_file_exist(("flow/" + name).c_str())) << name;
  EXPECT_FALSE(is_file_exist("flow/link.pex-000000.tmp"));
  EXPECT_TRUE(is_file_exist("flow/dir.pex-abcdef.tmp"));
  EXPECT_EQ(read_file(at("target")), "kept");
  EXPECT_EQ(remove_temp_files("missing"), 0);
}

}  // namespace
