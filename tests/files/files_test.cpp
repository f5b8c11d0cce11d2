// The host library's files on Linux, on real files, pipes and descriptors:
// key files in every accepted and refused form, new key files, random
// bytes, and output files that appear whole or not at all (replaced
// atomically, through links, in a renamed folder, with the named temporary
// the kernel forces when it refuses unnamed files) and input files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kuznechik/host.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostlib/files/outputsystem.h"

namespace {

using namespace kuznechik::host;
namespace fs = std::filesystem;

// A fresh folder for each test, removed afterwards.
class files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the six X's in place, so the pattern has to be a
        // mutable string, and folder takes its value only after the call.
        std::string pattern = (fs::temp_directory_path() / "kuznechik-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // With an error code, remove_all reports trouble there instead of throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string at(const std::string &name) const { return (folder / name).string(); }

    fs::path folder;
};

// The stream is a temporary that is flushed and closed at the end of its statement, so the bytes
// are on file before chmod runs. This order lets a read-only mode such as 0400 work, and chmod
// sets the mode exactly, whatever the umask.
void writefile(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A file that cannot be opened reads as an empty string. On a fifo the call lasts until the
// writing end is closed, which the fifo test relies on.
std::string readfile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
std::vector<std::string> listfolder(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type bits and keeps permissions with setuid, setgid and sticky. The
// facts start zeroed, so a missing file gives 0. stat follows links, so the mode is the target's.
mode_t readmode(const std::string &path) {
    struct stat facts {};
    stat(path.c_str(), &facts);
    return facts.st_mode & 07777;
}

// Two different numbers for one path show that the name now leads to another file, where an equal
// number would mean the old one was rewritten.
ino_t readinode(const std::string &path) {
    struct stat facts {};
    stat(path.c_str(), &facts);
    return facts.st_ino;
}

status writeall(outputfile &out, const std::string &bytes) {
    return out.write(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

// Runs body in a child process, where closing standard streams, limits and
// filters on system calls cost the test nothing, and returns what it
// returned ("child died" if it did not return).
std::string runinchild(const std::function<std::string()> &body) {
    // The child's answer travels through this pipe as text. A gtest failure recorded in the child
    // would be lost with its memory, so bodies return a string and the parent compares it.
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string said = body();
        // The child leaves through _exit, so the exit handlers and buffered output it inherited
        // from the test process do not run a second time.
        if (::write(channel[1], said.data(), said.size()) < 0) _exit(2);
        _exit(0);
    }
    // The parent must drop its copy of the writing end, or the loop below would wait for an end of
    // file that cannot come.
    close(channel[1]);
    std::string said;
    char buffer[512];
    // The pipe is drained before waitpid: a child with more to say than the pipe holds would block
    // in write while the parent blocked waiting for it.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int state = 0;
    waitpid(child, &state, 0);
    // Only a normal exit with status 0 makes the text count. A signal or the _exit(2) of a failed
    // write turns into "child died", even if some bytes arrived.
    return WIFEXITED(state) && WEXITSTATUS(state) == 0 ? said : "child died";
}

// ---------------------------------------------------------------- key files

const std::string keyhex = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";

std::string keybytes() {
    std::string raw(32, '\0');
    parsehex(keyhex, reinterpret_cast<std::uint8_t *>(raw.data()), 32);
    return raw;
}

// Whether a message shows any 8 hex digits of the key in a row, in either case.
bool showskey(std::string message) {
    // keyhex is in lower case, so lowering the message is enough to compare without regard to
    // case. The unsigned char parameter keeps bytes above 127 from reaching tolower as negative
    // values, which is undefined.
    std::transform(message.begin(), message.end(), message.begin(), [](unsigned char c) { return std::tolower(c); });
    // With 64 digits, i runs from 0 to 56, which makes 57 overlapping windows of 8 digits.
    for (std::size_t i = 0; i + 8 <= keyhex.size(); ++i)
        if (message.find(keyhex.substr(i, 8)) != std::string::npos) return true;
    return false;
}

TEST_F(files, keyfileformsthatareaccepted) {
    std::string upper = keyhex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // 32 bytes are raw even when the last is a line end.
    const std::string rawline = keybytes().substr(0, 31) + "\n";
    // The lengths in order are 32, 64, 65, 66 and 32 bytes. The last case ends in the byte 0x0a
    // and must keep it: stripping a line end before looking at the length would leave 31 bytes.
    const struct {
        std::string bytes;
        std::string key;
    } cases[] = {
        {keybytes(), keyhex},
        {keyhex, keyhex},
        {keyhex + "\n", keyhex},
        {upper + "\r\n", keyhex},
        {rawline, formathex(reinterpret_cast<const std::uint8_t *>(rawline.data()), 32)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = at("key" + std::to_string(i));
        writefile(path, cases[i].bytes);
        std::uint8_t key[32];
        // A value is put in beforehand to show that success without a warning clears the string
        // rather than leaving it alone. The file has mode 0600, so there is nothing to warn of.
        std::string warning = "stale";
        const status result = readkeyfile(path, key, &warning);
        ASSERT_TRUE(result.ok()) << i << ": " << result.message;
        EXPECT_EQ(formathex(key, 32), cases[i].key) << i;
        EXPECT_EQ(warning, "") << i;
    }
}

TEST_F(files, keyfileformsthatarerefused) {
    const std::string hex = keyhex;
    // The first case is the subtle one: 32 hex digits are exactly as long as a raw key, yet they
    // must be refused. Positions count from 1, so 63 good digits followed by g give position 64.
    // The 66 in "more than 66 bytes" is the longest accepted form, 64 digits with \r\n, and so the
    // 67 bytes of hex + "\r\nx" are over it, while hex + "\n\n" has 66 and is refused for its
    // content.
    const struct {
        std::string bytes;
        std::string says;
    } cases[] = {
        {hex.substr(0, 32), " looks like 128 bits in hex; a key file holds 32 raw bytes"},
        {hex.substr(0, 32) + "\n", " looks like 128 bits in hex; a key file holds 32 raw bytes"},
        {hex.substr(0, 32) + "\r\n", " looks like 128 bits in hex; a key file holds 32 raw bytes"},
        {keybytes().substr(0, 31), " holds 31 bytes; "},
        {keybytes() + "x", " holds 33 bytes; "},
        {"", " is empty (0 bytes); "},
        {hex + "\n\n", " holds 66 bytes; "},
        {hex + "0", " holds 65 bytes; "},
        {hex + "\r", " ends in a carriage return without a line feed; "},
        {hex + "\r\nx", " holds more than 66 bytes; "},
        {hex + hex + hex, " holds more than 66 bytes; "},
        {hex.substr(0, 63) + "g\n", " has a character that is no hex digit at position 64; "},
        {"z" + hex.substr(1), " has a character that is no hex digit at position 1; "},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Appended rather than "key" + number: g++ 12 for s390x warns
        // falsely (-Wrestrict) on the temporary that operator+ makes.
        std::string name = "key";
        name += std::to_string(i);
        const std::string path = at(name);
        // Mode 0644 would bring a warning on an accepted key, so the empty warning below shows
        // that a refusal suppresses it.
        writefile(path, cases[i].bytes, 0644);
        std::uint8_t key[32];
        // The buffer starts with a pattern other than zero, so that the 64 zeros expected
        // afterwards can only come from wiping.
        std::memset(key, 0x5a, sizeof key);
        std::string warning;
        const status result = readkeyfile(path, key, &warning);
        EXPECT_EQ(warning, "") << i << ": the refusal alone is said";
        EXPECT_EQ(result.kind, fault::badinput) << i;
        // rfind with position 0 looks at the start alone, so this is a prefix test: the text up to
        // the table's part must match, and whatever advice follows it is left open.
        EXPECT_EQ(result.message.rfind("the key file " + path + cases[i].says, 0), 0u) << i << ": " << result.message;
        EXPECT_FALSE(showskey(result.message)) << result.message;
        EXPECT_EQ(formathex(key, 32), std::string(64, '0')) << i << ": the key is wiped on failure";
    }
}

TEST_F(files, keyfilesthatcannotberead) {
    fs::create_directory(at("folder.key"));
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {at("folder.key"), "the key file " + at("folder.key") + " is a folder"},
        {at("missing.key"), "cannot open the key file " + at("missing.key") + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        std::uint8_t key[32];
        // The warning argument is left out here, so this also covers a call by someone who does
        // not want it.
        const status result = readkeyfile(c.path, key);
        EXPECT_EQ(result.kind, fault::badinput);
        EXPECT_EQ(result.message, c.says);
    }
}

TEST_F(files, keyfilefromstandardinput) {
    writefile(at("key"), keyhex + "\n", 0644);
    // The key file takes the place of descriptor 0, which only a child can afford. Its mode is
    // 0644, so if the permissions of standard input were judged, the warning would be appended to
    // the digits and the comparison would fail.
    const std::string said = runinchild([&] {
        const int file = ::open(at("key").c_str(), O_RDONLY);
        dup2(file, 0);
        std::uint8_t key[32];
        std::string warning;
        const status result = readkeyfile("-", key, &warning);
        return result.ok() ? formathex(key, 32) + warning : result.message;
    });
    EXPECT_EQ(said, keyhex) << "no warning for standard input";
}

TEST_F(files, keyfilethatotherscanreadwarns) {
    // The bits that matter are 044, read for group and for others. 0644, 0640 and 0604 each have
    // at least one of them and must warn; 0600 and 0400 have neither.
    const mode_t modes[] = {0644, 0640, 0604, 0600, 0400};
    for (const mode_t mode : modes) {
        const std::string path = at("key");
        writefile(path, keyhex, mode);
        std::uint8_t key[32];
        std::string warning;
        ASSERT_TRUE(readkeyfile(path, key, &warning).ok());
        EXPECT_EQ(formathex(key, 32), keyhex);
        char octal[8];
        // Four octal digits with a leading zero: mode 0640 is shown as "0640".
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        const std::string expected =
            (mode & 044) != 0 ? path + " can be read by others than its owner (mode " + octal + "); chmod 600 " + path
                              : "";
        EXPECT_EQ(warning, expected);
        // The next round then creates a new file instead of opening one that still has this
        // round's mode.
        fs::remove(path);
    }
}

TEST_F(files, makekeyfilecreatesaprivatenewfile) {
    const mode_t old = umask(0);  // the key file is 0600 whatever the umask allows
    const status made = makekeyfile(at("a.key"));
    // The mask is put back before the first assertion, since a failed ASSERT returns at once and
    // would leave the whole process with a umask of 0.
    umask(old);
    ASSERT_TRUE(made.ok()) << made.message;
    ASSERT_TRUE(makekeyfile(at("b.key")).ok());
    EXPECT_EQ(readmode(at("a.key")), 0600u);
    EXPECT_EQ(fs::file_size(at("a.key")), 32u);
    std::uint8_t a[32], b[32];
    ASSERT_TRUE(readkeyfile(at("a.key"), a).ok());
    ASSERT_TRUE(readkeyfile(at("b.key"), b).ok());
    EXPECT_NE(formathex(a, 32), formathex(b, 32));

    // Never over an existing file, nor through a link to one that is not
    // there yet; never to standard output.
    const std::string before = readfile(at("a.key"));
    const status again = makekeyfile(at("a.key"));
    EXPECT_EQ(again.kind, fault::badinput);
    EXPECT_EQ(again.message, at("a.key") + " exists; keygen never replaces a file");
    EXPECT_EQ(readfile(at("a.key")), before);
    // The link's target does not exist, so a plain check for existence that follows links would
    // see nothing in the way, and creating through the link would make elsewhere.key.
    fs::create_symlink("elsewhere.key", at("link.key"));
    EXPECT_EQ(makekeyfile(at("link.key")).kind, fault::badinput);
    EXPECT_FALSE(fs::exists(at("elsewhere.key")));
    EXPECT_EQ(makekeyfile("-").kind, fault::badinput);
    // A missing folder is reported as a fault of the system, unlike the refusals above, which are
    // faults of the input.
    EXPECT_EQ(makekeyfile(at("no/such.key")).kind, fault::systemerror);
}

TEST_F(files, makekeyfilethatcannotbewrittenleavesnothing) {
    // Past the file size limit the write fails (SIGXFSZ ignored: EFBIG).
    const std::string said = runinchild([&] {
        signal(SIGXFSZ, SIG_IGN);
        // A key takes 32 bytes, so it cannot fit in 16, and a file cut short must not stay behind.
        // The limit applies to files and not to pipes, so the child can still send its answer.
        // Lowering the hard limit cannot be undone without privilege, hence the child.
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        return makekeyfile(at("new.key")).message;
    });
    EXPECT_EQ(said, "cannot write " + at("new.key") + ": File too large");
    EXPECT_TRUE(listfolder(folder).empty());
}

TEST(randombytes, givesnewbyteseachtime) {
    std::uint8_t a[32], b[32];
    ASSERT_TRUE(randombytes(a, sizeof a).ok());
    ASSERT_TRUE(randombytes(b, sizeof b).ok());
    EXPECT_NE(formathex(a, 32), formathex(b, 32));
    std::vector<std::uint8_t> large(1 << 20);
    ASSERT_TRUE(randombytes(large.data(), large.size()).ok());
    // Of 1048576 random bytes about 4096 are zero, and the bound of 8192 is twice that, far beyond
    // chance. The vector starts zeroed, so a large part left unfilled would push the count over
    // the bound.
    EXPECT_LT(std::count(large.begin(), large.end(), 0), 1 << 13);
}

// ---------------------------------------------------------------- output files

TEST_F(files, commitreplacesthefileatonce) {
    writefile(at("out.bin"), "old content");
    const ino_t before = readinode(at("out.bin"));
    outputfile out;
    ASSERT_TRUE(out.open(at("out.bin"), nullptr).ok());
    // For a regular file the bytes are held back until commit; streaming is the other case, where
    // they go straight to the target, as in the fifo test.
    EXPECT_FALSE(out.streaming());
    ASSERT_TRUE(writeall(out, "new content, longer than the old").ok());
    // Until commit the old file is whole and the new one has no name.
    EXPECT_EQ(readfile(at("out.bin")), "old content");
    EXPECT_EQ(listfolder(folder), std::vector<std::string>{"out.bin"});
    ASSERT_TRUE(out.commit().ok());
    EXPECT_EQ(readfile(at("out.bin")), "new content, longer than the old");
    EXPECT_EQ(listfolder(folder), std::vector<std::string>{"out.bin"});
    // The old file still exists while the new one is being written, so its inode number cannot be
    // reused, and a different number proves the replacement.
    EXPECT_NE(readinode(at("out.bin")), before) << "replaced by another file, not rewritten";
}

TEST_F(files, abandonleavesnothing) {
    writefile(at("old.bin"), "keep me");
    // The two names take the two ways out: old.bin is abandoned by a call, new.bin by leaving the
    // inner block, which has to end before the folder is listed.
    for (const std::string name : {"old.bin", "new.bin"}) {
        {
            outputfile out;
            ASSERT_TRUE(out.open(at(name), nullptr).ok());
            ASSERT_TRUE(writeall(out, "half a result").ok());
            if (name == "old.bin") out.abandon();
            // else: the destructor abandons what was not committed
        }
        EXPECT_EQ(listfolder(folder), std::vector<std::string>{"old.bin"}) << name;
        EXPECT_EQ(readfile(at("old.bin")), "keep me");
    }
}

TEST_F(files, symboliclinksarefollowedandkept) {
    fs::create_directory(at("real"));
    writefile(at("real/target.bin"), "old");
    fs::create_symlink("real/target.bin", at("link.bin"));
    fs::create_symlink("link.bin", at("chain.bin"));
    // A relative link target is resolved from the folder that holds the link. This one names a
    // file that does not exist yet, and the job must create it in real, not replace the link.
    fs::create_symlink("real/new.bin", at("dangling.bin"));
    const struct {
        std::string path, written;
    } cases[] = {{"link.bin", "real/target.bin"}, {"chain.bin", "real/target.bin"}, {"dangling.bin", "real/new.bin"}};
    for (const auto &c : cases) {
        outputfile out;
        ASSERT_TRUE(out.open(at(c.path), nullptr).ok());
        ASSERT_TRUE(writeall(out, "through " + c.path).ok());
        ASSERT_TRUE(out.commit().ok());
        EXPECT_TRUE(fs::is_symlink(at(c.path))) << c.path;
        EXPECT_EQ(readfile(at(c.written)), "through " + c.path);
    }
    // The link still holds its old text, and real holds only the two targets, so no temporary
    // stayed beside them.
    EXPECT_EQ(fs::read_symlink(at("link.bin")), "real/target.bin");
    EXPECT_EQ(listfolder(at("real")), (std::vector<std::string>{"new.bin", "target.bin"}));
}

TEST_F(files, afifogetsthebytesandstaysafifo) {
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::string received;
    // Opening a fifo for writing normally waits for a reader, so the reader has to run in its own
    // thread, started before the output is opened.
    std::thread reader([&] { received = readfile(at("pipe")); });
    {
        outputfile out;
        ASSERT_TRUE(out.open(at("pipe"), nullptr).ok());
        EXPECT_TRUE(out.streaming());
        EXPECT_FALSE(out.terminal());
        // This is more than a Linux pipe holds by default (65536 bytes), so the write can finish
        // only while the other thread reads.
        ASSERT_TRUE(writeall(out, std::string(100000, 'x')).ok());
        ASSERT_TRUE(out.commit().ok());
    }
    // The join comes after the block because the reader sees the end of the data only when the
    // writing end has been closed.
    reader.join();
    EXPECT_EQ(received, std::string(100000, 'x'));
    EXPECT_TRUE(fs::is_fifo(at("pipe")));
    EXPECT_EQ(listfolder(folder), std::vector<std::string>{"pipe"});
}

TEST_F(files, modeofareplacedfileiskept) {
    // The umask is fixed so that the modes of new files are known: 0666 without 022 gives 0644. A
    // private new file gets 0600. The case {0644, true} shows that the private flag does not
    // change the mode of a file that already exists.
    const mode_t old = umask(022);
    const struct {
        mode_t existing;  // 0: no file yet
        bool privatefile;
        mode_t expected;
    } cases[] = {{0600, false, 0600}, {0640, false, 0640}, {0644, true, 0644}, {0, false, 0644}, {0, true, 0600}};
    for (const auto &c : cases) {
        const std::string path = at("out.bin");
        fs::remove(path);
        if (c.existing != 0) writefile(path, "old", c.existing);
        outputfile out;
        ASSERT_TRUE(out.open(path, nullptr, c.privatefile).ok());
        ASSERT_TRUE(writeall(out, "new").ok());
        ASSERT_TRUE(out.commit().ok());
        EXPECT_EQ(readmode(path), c.expected) << std::oct << c.existing << " " << c.privatefile;
    }
    umask(old);
}

TEST_F(files, afolderrenamedduringthejoblosesnothingandkeepsnothing) {
    for (const bool existing : {false, true}) {
        fs::create_directory(at("before"));
        if (existing) writefile(at("before/out.bin"), "old");
        outputfile out;
        ASSERT_TRUE(out.open(at("before/out.bin"), nullptr).ok());
        ASSERT_TRUE(writeall(out, "whole").ok());
        // From here on the path given to open leads nowhere, so a commit that looked it up again
        // would fail. It has to work from the folder it found at open.
        fs::rename(at("before"), at("after"));
        ASSERT_TRUE(out.commit().ok());
        EXPECT_EQ(readfile(at("after/out.bin")), "whole");
        EXPECT_EQ(listfolder(at("after")), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(listfolder(folder), std::vector<std::string>{"after"}) << "nothing in the old place";
        fs::remove_all(at("after"));
    }
}

TEST_F(files, anameof255bytes) {
    // A name of 255 bytes is the longest that common Linux filesystems take, so a temporary named
    // by adding anything to it could not be created. The first round makes the file, the second
    // replaces it.
    const std::string name(255, 'n');
    for (const char *content : {"new", "replaced"}) {
        outputfile out;
        ASSERT_TRUE(out.open(at(name), nullptr).ok());
        ASSERT_TRUE(writeall(out, content).ok());
        const status result = out.commit();
        ASSERT_TRUE(result.ok()) << result.message;
        EXPECT_EQ(readfile(at(name)), content);
    }
    EXPECT_EQ(listfolder(folder), std::vector<std::string>{name});
}

TEST_F(files, theoutputmaynotbetheinput) {
    writefile(at("in.bin"), "input");
    fs::create_symlink("in.bin", at("link.bin"));
    fs::create_hard_link(at("in.bin"), at("hard.bin"));
    inputfile input;
    ASSERT_TRUE(input.open(at("in.bin")).ok());
    // The link and the hard link have other paths than the input, so comparing paths would miss
    // them; what has to be compared is the file they lead to.
    for (const std::string name : {"in.bin", "link.bin", "hard.bin"}) {
        outputfile out;
        const status result = out.open(at(name), &input);
        EXPECT_EQ(result.kind, fault::badinput) << name;
        EXPECT_EQ(result.message, "the output " + at(name) + " names the input file");
    }
    const std::string said = runinchild([&] {
        // The file is opened without O_TRUNC, so it is still whole when the output is refused, and
        // the check of its content below means something.
        const int file = ::open(at("in.bin").c_str(), O_WRONLY | O_APPEND);
        dup2(file, 1);
        outputfile out;
        return out.open("-", &input).message;
    });
    EXPECT_EQ(said, "standard output names the input file");
    EXPECT_EQ(readfile(at("in.bin")), "input");
    // The null device may be both.
    inputfile null;
    ASSERT_TRUE(null.open("/dev/null").ok());
    outputfile out;
    EXPECT_TRUE(out.open("/dev/null", &null).ok());
}

TEST_F(files, pathsthatcannotbewritten) {
    fs::create_directory(at("folder"));
    // The link points to itself, so following it ends with the kernel's limit on links (ELOOP).
    fs::create_symlink("loop", at("loop"));
    const struct {
        std::string path, says;
    } cases[] = {
        {at("no/out.bin"), "cannot create " + at("no/out.bin") + ": No such file or directory"},
        {at("folder"), "cannot write " + at("folder") + ": Is a directory"},
        {at("folder") + "/", "cannot create " + at("folder") + "/: Is a directory"},
        {at("loop"), "cannot create " + at("loop") + ": Too many levels of symbolic links"},
        {"", "cannot create : No such file or directory"},
    };
    for (const auto &c : cases) {
        outputfile out;
        const status result = out.open(c.path, nullptr);
        // A path that leads nowhere the user could mean is theirs to mend.
        EXPECT_EQ(result.kind, fault::badinput) << c.path;
        EXPECT_EQ(result.message, c.says);
    }
    // The refused paths left no file behind: only the folder and the link made above are there.
    EXPECT_EQ(listfolder(folder), (std::vector<std::string>{"folder", "loop"}));
}

TEST_F(files, writeerrorsareoneline) {
    // Past the file size limit (SIGXFSZ ignored, as the program does) and
    // on a full device.
    const std::string said = runinchild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 16, 1 << 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        outputfile out;
        if (!out.open(at("big.bin"), nullptr).ok()) return std::string("not opened");
        // The output is destroyed when this lambda returns, before the child reaches _exit, so its
        // cleanup does run and the folder can be expected empty.
        return writeall(out, std::string(1 << 20, 'x')).message;
    });
    EXPECT_EQ(said, "cannot write " + at("big.bin") + ": File too large");
    EXPECT_TRUE(listfolder(folder).empty());
    if (fs::exists("/dev/full")) {
        outputfile out;
        ASSERT_TRUE(out.open("/dev/full", nullptr).ok());
        EXPECT_EQ(writeall(out, "x").message, "cannot write /dev/full: No space left on device");
    }
}

// Makes the kernel refuse unnamed files (O_TMPFILE) to this process, as some
// filesystems do: EOPNOTSUPP. With careful set, it also refuses (EPERM) to
// create any file but exclusively and never through a link (O_CREAT without
// O_EXCL or O_NOFOLLOW), so that a temporary created carelessly fails. False
// where filters cannot be installed.
bool refuseunnamedfiles(bool careful = false) {
    // O_TMPFILE contains the O_DIRECTORY bit. Testing the whole value would also match an ordinary
    // open of a folder, which has to keep working, so only the bit that is its own is tested.
    const std::uint32_t flag = static_cast<std::uint32_t>(O_TMPFILE & ~O_DIRECTORY);
    // The low half of the flags argument.
    const std::uint32_t flags = static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t) +
                                                           (std::endian::native == std::endian::big ? 4 : 0));
    // With careful unset the mask is 0, a JSET on it never matches, and the filter goes straight
    // to the allow line.
    const std::uint32_t creating = careful ? O_CREAT : 0;
    // Jump offsets count from the next instruction. A call other than openat skips 6 to ALLOW, and
    // the O_TMPFILE bit skips 5 to EOPNOTSUPP. Without O_CREAT the third test skips 3 to ALLOW.
    // Otherwise the flags are cut down to O_EXCL and O_NOFOLLOW: with both present the last test
    // jumps over EPERM to ALLOW, and with O_EXCL alone it falls into EPERM. Adding or removing a
    // line means recounting these offsets.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, creating, 0, 3),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_EXCL | O_NOFOLLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_EXCL | O_NOFOLLOW, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // An unprivileged process may install a filter only after setting no_new_privs. Neither step
    // can be taken back, so this is to be called in a child process only.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(files, anamedtemporarywheretherearenounnamedfiles) {
    // This file is made before the filter is in place: an ofstream creates files without O_EXCL,
    // which the careful filter refuses.
    writefile(at("out.bin"), "old");
    const std::string said = runinchild([&]() -> std::string {
        if (!refuseunnamedfiles(true)) return "skip";
        std::string seen;
        // The abandoned round comes first, while out.bin still holds "old"; the committed round
        // then changes it.
        for (const bool keep : {false, true}) {
            outputfile out;
            if (!out.open(at("out.bin"), nullptr).ok() || !writeall(out, "new").ok()) return "not written";
            // One temporary of 19 bytes, the owner's only, beside the file.
            for (const std::string &name : listfolder(folder))
                if (name != "out.bin")
                    seen += name.substr(0, 3) + std::to_string(name.size()) + " " + std::to_string(readmode(at(name))) +
                            ";";
            if (keep && !out.commit().ok()) return "not committed";
            if (!keep) out.abandon();
            seen += readfile(at("out.bin")) + " " + std::to_string(listfolder(folder).size()) + ";";
        }
        return seen;
    });
    if (said == "skip") GTEST_SKIP() << "no seccomp filters here";
    // Each round adds the temporary's first three characters, its length and its mode in decimal
    // (0600 is 384), then the content of out.bin and the number of names left. So the first round
    // gives ".kz19 384;old 1;" and the second ".kz19 384;new 1;".
    EXPECT_EQ(said, ".kz19 384;old 1;.kz19 384;new 1;");
}

// What a job killed between naming its temporary and the rename leaves at
// the output's own temporary name is removed by the next job on the same
// output; what only looks like it (a job alive in that moment holds the
// lock; a link; a file with another name) is left alone, and the job
// replaces the output all the same.
TEST_F(files, aleftoverofakilledjobisremovedbythenext) {
    const std::string leftover = leftovername("out.bin");
    ASSERT_EQ(leftover.size(), 19u);
    EXPECT_NE(leftover, leftovername("other.bin"));
    struct leftovercase {
        const char *what;
        bool removed;
    };
    for (const leftovercase &c : {leftovercase{"a killed job's", true}, leftovercase{"a living job's", false},
                                  leftovercase{"a symbolic link", false}, leftovercase{"a file with two names", false}}) {
        SCOPED_TRACE(c.what);
        writefile(at("out.bin"), "old");
        writefile(at("kept.bin"), "the user's");
        int held = -1;
        const std::string what = c.what;
        if (what == "a symbolic link") {
            // The link leads to the user's file, so opening it carelessly to lock, empty or remove
            // would harm kept.bin, whose content is checked below.
            ASSERT_EQ(symlink("kept.bin", at(leftover).c_str()), 0);
        } else if (what == "a file with two names") {
            // A second name for kept.bin gives the file a link count of 2, which sets it apart
            // from a temporary with a single name.
            ASSERT_EQ(link(at("kept.bin").c_str(), at(leftover).c_str()), 0);
        } else {
            writefile(at(leftover), "the whole plaintext");
            // A flock belongs to the open file description, so this lock also stands against
            // another open in the same process, and no second process is needed to play the living
            // job.
            held = what == "a living job's" ? ::open(at(leftover).c_str(), O_RDONLY | O_CLOEXEC) : -1;
            if (held >= 0) {
                ASSERT_EQ(flock(held, LOCK_EX), 0);
            }
        }
        outputfile out;
        ASSERT_TRUE(out.open(at("out.bin"), nullptr).ok());
        ASSERT_TRUE(writeall(out, "new").ok());
        ASSERT_TRUE(out.commit().ok());
        EXPECT_EQ(readfile(at("out.bin")), "new");
        EXPECT_EQ(readfile(at("kept.bin")), "the user's");
        std::vector<std::string> expected{"kept.bin", "out.bin"};
        if (!c.removed) expected.push_back(leftover);
        std::vector<std::string> found = listfolder(folder);
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        if (held >= 0) close(held);
        // The folder is emptied because the next round sets up the same names, and a leftover that
        // was rightly kept would be in its way.
        for (const std::string &name : listfolder(folder)) fs::remove(folder / name);
    }
}

// The process's open descriptors, as the system lists them.
std::size_t countdescriptors() {
    std::size_t count = 0;
    // The iterator's own descriptor is counted too. It adds the same to each call, so the counts
    // are good for comparing with each other, not as absolute numbers.
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++count;
    return count;
}

// One output's life ended each way, on each kind of target: its descriptors
// are all closed at the end (an unnamed temporary left open keeps its disk
// blocks until the process ends), and no temporary is left. In a child,
// with writes past 4 KiB failing (EFBIG) and a closed pipe an error; the
// named temporaries last, once unnamed files are refused for good.
TEST_F(files, everydescriptorisclosedhowevertheoutputends) {
    const std::string said = runinchild([&]() -> std::string {
        signal(SIGPIPE, SIG_IGN);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
        std::string wrong;
        for (const std::string target : {"new file", "existing file", "fifo", "named temporary"}) {
            // The faults found so far go in front of "skip", so the parent skips only if the first
            // three targets had none; any other text fails the test. Plain refusal without careful
            // is used because writefile must still create out.bin.
            if (target == "named temporary" && !refuseunnamedfiles()) return wrong + "skip";
            for (const std::string end : {"commit", "abandon", "failed write", "destructor"}) {
                const std::string path = at("out.bin"), row = target + ", " + end + ": ";
                fs::remove(path);
                if (target == "existing file" || target == "named temporary") writefile(path, "old");
                if (target == "fifo") mkfifo(path.c_str(), 0600);
                // The count is taken before the fifo's reader is opened, so that the reader has to
                // be closed again as well for the numbers to agree.
                const std::size_t before = countdescriptors();
                // O_NONBLOCK lets the reading end open without a writer, and with a reader present
                // the output's own open does not wait.
                const int reader = target == "fifo" ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
                {
                    outputfile out;
                    if (!out.open(path, nullptr).ok()) wrong += row + "not opened; ";
                    if (end == "failed write") {
                        // For a fifo the write fails because its last reader is gone (EPIPE, with
                        // SIGPIPE ignored). For the other targets it fails because 8192 bytes
                        // exceed the limit of 4096.
                        if (reader >= 0) close(reader);
                        if (writeall(out, std::string(8192, 'x')).ok()) wrong += row + "the write did not fail; ";
                    } else if (!writeall(out, "new").ok()) wrong += row + "not written; ";
                    if (end == "commit" && !out.commit().ok()) wrong += row + "not committed; ";
                    if (end == "abandon") out.abandon();
                    // If nothing were open at this point, equal counts afterwards would prove
                    // nothing. The reader accounts for one descriptor on a fifo, so it is added to
                    // the base.
                    if (end == "destructor" && countdescriptors() == before + (reader >= 0 ? 1 : 0))
                        wrong += row + "nothing open before the destructor; ";
                }
                // In the failed write row the reader was closed already; closing its number twice
                // could hit a descriptor opened since.
                if (reader >= 0 && end != "failed write") close(reader);
                const std::size_t after = countdescriptors();
                if (after != before) wrong += row + std::to_string(before) + " descriptors, then " + std::to_string(after) + "; ";
                // Only a new file that was not committed leaves the folder empty. In the other
                // rows out.bin is there, either from before the job or through the commit, and a
                // second name would be a forgotten temporary.
                const std::size_t names = target == "new file" && end != "commit" ? 0 : 1;
                if (listfolder(folder).size() != names)
                    wrong += row + "the folder holds " + std::to_string(listfolder(folder).size()) + " names; ";
            }
        }
        return wrong;
    });
    EXPECT_TRUE(said.empty() || said == "skip") << said;
    if (said == "skip") GTEST_SKIP() << "no seccomp filters here: named temporaries not tried";
}

// Two outputs open at once in a guarded process: a module's exit(0) after
// the first has committed, during the second, is still a failure (status 2)
// and removes the second's named temporary.
TEST_F(files, exitduringthesecondoftwooutputsisafailure) {
    for (const bool both : {false, true}) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        // The fork is written out because runinchild ends through _exit, which skips the exit
        // handlers this test is about, and because the exit status itself has to be seen.
        const pid_t child = fork();
        if (child == 0) {
            // Standard error goes into the pipe, so the parent can compare the message word for
            // word.
            dup2(channel[1], 2);
            close(channel[0]);
            // Where filters cannot be installed the test goes on with unnamed temporaries, and
            // only the check for a visible name is left out.
            const bool named = refuseunnamedfiles();
            guardprocess("filestest");
            outputfile first, second;
            if (!first.open(at("first.bin"), nullptr).ok() || !second.open(at("second.bin"), nullptr).ok()) _exit(5);
            // The codes 5 to 8 mark a failed preparation. _exit passes over the exit handlers, so
            // these codes cannot be mistaken for the 0 or 2 expected below.
            if (!writeall(first, "one").ok() || !writeall(second, "two").ok() || !first.commit().ok()) _exit(6);
            if (named && listfolder(folder).size() != 2) _exit(7);  // first.bin and the second's temporary
            if (both && !second.commit().ok()) _exit(8);
            // std::exit does not destroy local objects, so neither output's destructor runs. The
            // second's temporary can only be removed by what guardprocess and the outputs have
            // arranged for the exit.
            std::exit(0);
        }
        close(channel[1]);
        std::string said;
        char buffer[512];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
        close(channel[0]);
        int state = 0;
        waitpid(child, &state, 0);
        ASSERT_TRUE(WIFEXITED(state)) << both;
        if (both) {
            EXPECT_EQ(WEXITSTATUS(state), 0);
            EXPECT_EQ(said, "");
            EXPECT_EQ(listfolder(folder), (std::vector<std::string>{"first.bin", "second.bin"}));
        } else {
            EXPECT_EQ(WEXITSTATUS(state), 2);
            // The name given to guardprocess is the prefix of the message. With both outputs
            // committed, the same exit is a success and says nothing.
            EXPECT_EQ(said, "filestest: the module ended the process during the job\n");
            EXPECT_EQ(listfolder(folder), std::vector<std::string>{"first.bin"});
        }
    }
}

// ---------------------------------------------------------------- input files

TEST_F(files, inputfilesandtheirfaults) {
    writefile(at("in.bin"), std::string(1000, 'i'));
    inputfile input;
    ASSERT_TRUE(input.open(at("in.bin")).ok());
    EXPECT_EQ(input.size(), 1000);
    std::uint8_t data[600];
    std::size_t got = 0;
    ASSERT_TRUE(input.read(data, sizeof data, got).ok());
    EXPECT_EQ(got, 600u);
    // The size is what remains to be read, not the file's length: 1000 less the 600 just read.
    EXPECT_EQ(input.size(), 400);
    // Asking for more than is left is no error: the read succeeds and got says how many bytes are
    // valid, here 400 of 600.
    ASSERT_TRUE(input.read(data, sizeof data, got).ok());
    EXPECT_EQ(got, 400u);

    fs::create_directory(at("folder"));
    const struct {
        std::string path, says;
    } cases[] = {
        {at("folder"), "cannot read " + at("folder") + ": Is a directory"},
        {at("missing"), "cannot open " + at("missing") + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        inputfile bad;
        const status result = bad.open(c.path);
        // The same faults on a key file count as bad input; on an input file they are system
        // errors.
        EXPECT_EQ(result.kind, fault::systemerror);
        EXPECT_EQ(result.message, c.says);
    }
}

TEST(standardstreams, closedatstartareerrors) {
    const std::string said = runinchild([] {
        close(0);
        close(1);
        // This must come before any file is opened. The kernel hands out the lowest free number,
        // so the next open would otherwise get 0 or 1 and pass for a standard stream.
        preparestandardstreams();
        inputfile in;
        outputfile out;
        std::uint8_t key[32];
        return in.open("-").message + "; " + out.open("-", nullptr).message + "; " + readkeyfile("-", key).message;
    });
    EXPECT_EQ(said,
              "standard input is closed; standard output is closed; the key file is standard input, which is closed");
}

}  // namespace
