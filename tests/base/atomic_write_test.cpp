/*
 * Tests the atomic file writer, the file reader, OS error text and the UTF-8 helpers. Each
 * base_atomic_write test gets a fresh folder that TearDown removes, and uses names() to prove that
 * no temporary file is left beside the target after a success or a failure. The writer cases check
 * content, the 0600 mode of the variant with the trailing flag, and the exact message for each
 * failing step, which is a step prefix followed by os_error_text. The printable_text cases each
 * give input, a character limit and the expected shown text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"

using namespace tw::base;
namespace fs = std::filesystem;

namespace {

class base_atomic_write : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so root names a new folder that belongs
        // to this test alone.
        std::string tmpl = (fs::temp_directory_path() / "tw-base-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // Reads the bytes unchanged, embedded NULs included; a file that cannot be opened gives an
        // empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    // Sorted so the listing compares equal to a literal vector whatever order the directory
    // yields.
    static std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root;
};

TEST_F(base_atomic_write, creates_missing_folders_and_replaces_whole) {
    const fs::path target = root / "a" / "b" / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "{\"x\":1}", settings_save_messages()));
    EXPECT_EQ(slurp(target), "{\"x\":1}");
    ASSERT_TRUE(write_file_atomic(target, "2", settings_save_messages()));
    EXPECT_EQ(slurp(target), "2");
    // Only the target remains, so neither write left a temporary file beside it.
    EXPECT_EQ(names(target.parent_path()), std::vector<std::string>{"settings.json"});

    // With the trailing true the test expects owner-only permission bits, 0600, on the result.
    ASSERT_TRUE(write_file_atomic(root / "secret.json", "\"k\"", settings_save_messages(), true));
    struct stat st{};
    ASSERT_EQ(::stat((root / "secret.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(base_atomic_write, each_failure_has_its_message_and_leaves_no_temporary_file) {
    put(root / "plain", "x");
    // plain is a file, so no folder can be made under it; taken/settings.json is a non-empty
    // folder, so no file can replace it.
    fs::create_directories(root / "taken" / "settings.json" / "inside");
    const auto& m = settings_save_messages();
    // The cases expect, in order, EEXIST where the parent is a file, ENOTDIR one level deeper,
    // ENAMETOOLONG for a 250-byte name, EISDIR where the target is a folder, and the
    // invalid-location text for "/" and the empty path. The listed folder must hold exactly the
    // given entries afterwards.
    const struct {
        fs::path target;
        std::string message;
        fs::path folder;  // must hold exactly `left` afterwards
        std::vector<std::string> left;
    } cases[] = {
        {root / "plain" / "settings.json", "无法创建设置目录：" + os_error_text(EEXIST), root, {"plain", "taken"}},
        {root / "plain" / "sub" / "settings.json", "无法创建设置目录：" + os_error_text(ENOTDIR), root, {"plain", "taken"}},
        {root / "taken" / std::string(250, 'n'), "无法写入设置：" + os_error_text(ENAMETOOLONG), root / "taken", {"settings.json"}},
        {root / "taken" / "settings.json", "无法完成保存：" + os_error_text(EISDIR), root / "taken", {"settings.json"}},
        {"/", "保存位置无效", root, {"plain", "taken"}},
        {"", "保存位置无效", root, {"plain", "taken"}},
    };
    for (const auto& c : cases) {
        auto r = write_file_atomic(c.target, "{}", m);
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error(), c.message) << c.target;
        EXPECT_EQ(names(c.folder), c.left) << c.target;
    }
    // A failure under plain must leave that file's bytes untouched.
    EXPECT_EQ(slurp(root / "plain"), "x");
}

TEST_F(base_atomic_write, failed_write_removes_the_temporary_file) {
    // A file size limit makes the write itself fail (EFBIG); run it in a child so the
    // limit does not touch this process.
    const fs::path target = root / "settings.json";
    put(target, "old");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignoring SIGXFSZ makes the write return EFBIG instead of the signal ending the child;
        // the 4-byte limit is below the 10 bytes written.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = write_file_atomic(target, "0123456789", settings_save_messages());
        // _exit ends the child without the test framework's exit handlers, and its status carries
        // the verdict to the parent.
        bool ok = !r && r.error() == "无法保存设置：" + os_error_text(EFBIG);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The old content survives, and no partial temporary file remains after the failed write.
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names(root), std::vector<std::string>{"settings.json"});
}

TEST_F(base_atomic_write, read_tells_missing_files_from_other_failures) {
    // The embedded NUL checks that reading goes by byte count, not by C string.
    put(root / "f", std::string("a\0b", 3));
    auto ok = read_file_bytes(root / "f");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, std::string("a\0b", 3));

    // A missing file and a missing folder on the way both count as not found, with the same text
    // as os_error_text(ENOENT).
    for (const fs::path& missing : {root / "none", root / "no-dir" / "f"}) {
        auto r = read_file_bytes(missing);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_not_found());
        EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
    }
    // Reading a folder or going through a file fails for other reasons, so is_not_found must stay
    // false for them.
    auto dir = read_file_bytes(root);
    ASSERT_FALSE(dir);
    EXPECT_FALSE(dir.error().is_not_found());
    EXPECT_EQ(dir.error().code, EISDIR);
    auto through_file = read_file_bytes(root / "f" / "g");
    ASSERT_FALSE(through_file);
    EXPECT_FALSE(through_file.error().is_not_found());
    EXPECT_EQ(through_file.error().text(), os_error_text(ENOTDIR));
}

// The expected form is the system description followed by the code in parentheses.
// last_os_error_text reads errno, hence the assignment before it.
TEST(base_os_error, text_has_description_and_code) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)), "Is a directory (os error 21)");
    errno = EACCES;
    EXPECT_EQ(last_os_error_text(), "Permission denied (os error 13)");
}

// Empty input, an embedded NUL and the three BOM bytes all count as valid; only the encoding rules
// decide.
TEST(base_utf8, validity) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {std::string("\0", 1), true},
        {"\xEF\xBB\xBF", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xE4\xB8", false},          // cut short
        {"\x80", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// max counts characters, not bytes: three wide characters fit a limit of 3, a fourth forces the
// cut, and a cut appends the ellipsis.
TEST(base_utf8, printable_text_keeps_what_reads_and_cuts_the_rest) {
    const struct {
        std::string bytes;
        std::size_t max;
        std::string shown;
    } cases[] = {
        {"plain 中文 \xF0\x9F\x8D\x8A", 50, "plain 中文 \xF0\x9F\x8D\x8A"},
        {"a\r\n\x1b[31mb\x7f", 50, "a [31mb "},                 // controls: one space per run
        {"x\xC2\x85y\xE2\x80\xAEz\xEF\xBB\xBF", 50, "x y z "},  // C1, bidi override, BOM
        {"a\xFF\xC0\xAF", 50, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"abcdef", 3, "abc\xE2\x80\xA6"},
        {"中文字", 3, "中文字"},
        {"中文字x", 3, "中文字\xE2\x80\xA6"},
        // Reordering marks: "S\u202eexe.gnp" must not read as "Spng.exe".
        {"S\u202eexe.gnp", 50, "S exe.gnp"},
        {"a\u061Cb\u2066c\u2069d\u200Fe", 50, "a b c d e"},
        {"a\u0007b\rc\nd\u0085e", 50, "a b c d e"},
        // Characters that show nothing or hide what follows.
        {"a\u180Eb\u034Fc\u3164d\u115Fe\uFFA0f", 50, "a b c d e f"},
        {"a\uFFF9b\uFFFAc\uFFFBd", 50, "a b c d"},
        {"a\U000E0041\U000E0042\U000E007Fb", 50, "a b"},
        // At most four marks on a letter; the dropped ones do not count towards the limit.
        {"e\u0301\u0302\u0303\u0304\u0305\u0306x", 50, "e\u0301\u0302\u0303\u0304x"},
        {"Vi\u1EC7t n\u0323\u0302", 50, "Vi\u1EC7t n\u0323\u0302"},
        {"\u0915\u094D\u0937\u093F", 50, "\u0915\u094D\u0937\u093F"},  // a conjunct keeps its signs
    };
    // Z carrying 63 marks, then "!", under limit 6: only four marks are kept, so Z, four marks and
    // "!" fill exactly six and no ellipsis is added.
    std::string zalgo = "Z";
    for (int i = 0; i < 63; ++i) zalgo += "\u0336";
    EXPECT_EQ(printable_text(zalgo + "!", 6), "Z\u0336\u0336\u0336\u0336!");
    for (const auto& c : cases) EXPECT_EQ(printable_text(c.bytes, c.max), c.shown) << testing::PrintToString(c.bytes);
}

// Joiners and variation selectors shape the visible characters they stand with: emoji
// sequences, Persian and Indic words. Where they join nothing they could only hide text.
TEST(base_utf8, printable_text_keeps_joiners_and_selectors_only_on_visible_characters) {
    // At limit 2 the b is cut, so the joiner has no partner and becomes a blank before the
    // ellipsis; at limit 3 all three characters fit.
    const struct {
        std::string bytes;
        std::size_t max;
        std::string shown;
    } cases[] = {
        {"\U0001F469\u200D\U0001F4BB Coder", 50, "\U0001F469\u200D\U0001F4BB Coder"},
        {"\U0001F3F3\uFE0F\u200D\U0001F308", 50, "\U0001F3F3\uFE0F\u200D\U0001F308"},
        {"\U0001F44B\U0001F3FD\u200D\u2642\uFE0F", 50, "\U0001F44B\U0001F3FD\u200D\u2642\uFE0F"},
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0645", 50, "\u0645\u06CC\u200C\u062E\u0648\u0627\u0645"},
        {"\u0915\u094D\u200D\u0937", 50, "\u0915\u094D\u200D\u0937"},  // joiner after a sign
        {"1\uFE0F\u20E3 \u2764\uFE0F", 50, "1\uFE0F\u20E3 \u2764\uFE0F"},
        {"\u1820\u180B", 50, "\u1820\u180B"},
        // Alone, at an end, next to a space or a mark, in runs: blanked.
        {"\u200D", 50, " "},
        {"\u200Dab\u200C", 50, " ab "},
        {"a\u200D\u200C\u200Db", 50, "a b"},
        {"a \u200Db", 50, "a b"},
        {"a\u200D\u0301b", 50, "a \u0301b"},
        {"\uFE0Fa", 50, " a"},
        {"a \uFE0F", 50, "a "},
        {"a\u200D\uFE0Fb", 50, "a b"},
        // Text carried in a run of selectors after an emoji shows as one blank.
        {"\U0001F600\U000E0148\U000E0149\U000E0121", 50, "\U0001F600\U000E0148 "},
        {"\u2764\uFE0F\uFE0F\uFE0Fx", 50, "\u2764\uFE0F x"},
        // A joiner whose partner the limit leaves out joins nothing.
        {"a\u200Db", 2, "a \u2026"},
        {"a\u200Db", 3, "a\u200Db"},
    };
    for (const auto& c : cases) {
        const std::string shown = printable_text(c.bytes, c.max);
        EXPECT_EQ(shown, c.shown) << testing::PrintToString(c.bytes);
        // Each output is fed back with no limit and must come out unchanged, so the cleaning is
        // stable on its own result.
        EXPECT_EQ(printable_text(shown, SIZE_MAX), shown) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
