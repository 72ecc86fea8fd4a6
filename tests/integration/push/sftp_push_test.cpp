// The SFTP push worker and the host-key records against a real SSH server on loopback.
#include "push_fixture.h"

#include <algorithm>
#include <functional>

#include "clock.h"
#include "ssh/fingerprint.h"
#include "ssh/host_keys.h"
#include "ssh/kbd_answers.h"
#include "ssh/session.h"
#include "sftp_push.h"

using namespace push_test;

// libssh2 frees an SFTP file handle (and the writes queued on it) only when the server
// answers its close; after a server that stalled and timed out, that memory stays behind, as
// does the SFTP subsystem of a session closed as dead.
extern "C" const char *__lsan_default_suppressions()
{
    // Each entry is matched as a substring against the stack frames of a leaked block, so only
    // leaks allocated through these three functions are dropped; a leak from elsewhere still fails
    // the run.
    return "leak:libssh2_sftp_write\nleak:libssh2_sftp_open_ex\nleak:libssh2_sftp_init\n";
}

namespace {

// The host-key test below spells this number out in its expected known-hosts text and log line, so
// both must change together.
constexpr int sftp_port = 2222;

// Captures what the process writes to standard output while it lives.
class StdoutCapture {
public:
    // Works on descriptor 1 itself and not on a stream object, so output from printf, std::cout
    // and direct writes all ends up in the file.
    explicit StdoutCapture(const fs::path &file) : file_(file)
    {
        // Text that stdio still holds belongs to the old output; without this flush it would be
        // written into the capture file later.
        fflush(stdout);
        // Keeps the old output reachable under a second number, as the dup2 below closes
        // descriptor 1 before reusing it.
        saved_ = dup(1);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
    }
    // Puts the output back even when a failed ASSERT leaves the test before text() was called.
    ~StdoutCapture() { restore(); }
    std::string text()
    {
        // Ends the capture before reading: the flush inside restore() brings the last buffered
        // text into the file. A second call just reads the file again.
        restore();
        return read_file(file_);
    }

private:
    void restore()
    {
        // Both text() and the destructor come here; after the first pass saved_ is -1, and a
        // second one must not touch descriptor 1 again.
        if (saved_ < 0)
            return;
        // Has to run while descriptor 1 still names the file, or the buffered tail would go to the
        // real output and be missing from the capture.
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

// "Fingerprint: " and 20 groups of two upper-case hexadecimal digits and a blank, then a
// newline.
bool is_fingerprint_line(const std::string &out)
{
    const std::string head = "Fingerprint: ";
    // The line may stand anywhere in the output; the first occurrence of the head is the one
    // judged.
    size_t pos = out.find(head);
    if (pos == std::string::npos)
        return false;
    pos += head.size();
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // Every group takes three characters, so 20 groups cover 60. With the 13-character head at
    // position 0, pos runs from 13 to 73, and the newline is expected at index 73.
    for (int i = 0; i < 20; ++i, pos += 3) {
        // The length test comes first and short-circuits the rest, so a cut-off line returns false
        // without reading past the end.
        if (pos + 3 > out.size() || !hex(out[pos]) || !hex(out[pos + 1]) || out[pos + 2] != ' ')
            return false;
    }
    // Output that ends right after the last blank leaves pos equal to the size, hence the bound
    // before the access.
    return pos < out.size() && out[pos] == '\n';
}

// The keyboard-interactive answer holds nothing once the login is over.
bool passwd_wiped()
{
    // Goes over the whole array and not just to the first null character: clearing the first byte
    // alone would make it look empty while the rest of the answer stayed in memory.
    return std::all_of(std::begin(passwd), std::end(passwd), [](char c) { return c == 0; });
}

// Fixture that runs the shared push helper with the SFTP start and stop functions. A PushRun
// carries two results: start_result is what the starter returned, status is how the transfer
// ended, and several tests expect 0 for the first together with FAILED for the second.
class SftpPush : public PushTest {
protected:
    fs::path known_hosts() const { return root_ / "etc/cim/zyl/known_hosts"; }
    PushRun push(internal_ftp_target &t) { return run_push(t, start_sftp, stop_sftp); }

    // SHA-256 fingerprints of the keys recorded in the known-hosts file, in file order.
    std::vector<std::string> recorded_fingerprints() const
    {
        std::vector<std::string> out;
        std::istringstream in(read_file(known_hosts()));
        std::string name, type, key;
        // Reads three blank-separated fields per record, so a line with fewer fields would borrow
        // from the next one.
        while (in >> name >> type >> key) {
            // A key that is not valid base64 still yields an entry, "?", so the vector's size
            // remains the number of records.
            auto raw = base64_decode(key);
            out.push_back(raw ? sha256_fingerprint(raw->data(), raw->size()) : "?");
            // Skips whatever follows the key, such as a comment, up to the end of the line, so the
            // next round starts at a host name.
            in.ignore(1 << 20, '\n');
        }
        return out;
    }
};

TEST_F(SftpPush, PasswordPreferredWhenAllMethodsOffered)
{
    ServerOptions o;
    // The password method stands last in the list, so its use shows that the worker's own
    // preference decides and not the order of the offer.
    o.methods = {"publickey", "keyboard-interactive", "password"};
    start_server(true, sftp_port, o);
    // A longer file of that name already exists: it is truncated and rewritten.
    write_file(server_root() / "upload/fw.img", std::string(300000, 'x'));
    // 50000 bytes shorter than the file already there: without truncation the old tail of x
    // characters would remain and the comparison below would fail.
    std::string data = random_bytes(250000, 5);
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image(data), "upload", "fw.img", o);

    // The capture spans just the push. text() ends it before the first assertion, so failure
    // messages reach the real output.
    StdoutCapture out(dir_ / "stdout.txt");
    PushRun r = push(t);
    std::string printed = out.text();
    ASSERT_EQ(r.start_result, 0);
    ASSERT_EQ(r.status, SUCCESS) << server_.output();
    EXPECT_EQ(read_file(server_root() / "upload/fw.img"), data);

    std::string ev = events();
    EXPECT_NE(ev.find(R"("event": "login", "time")"), std::string::npos);
    EXPECT_NE(ev.find(R"("method": "password")"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("keyboard-interactive"), std::string::npos) << ev;
    // 26 is 2 + 8 + 16, the SFTP open flags for write, create and truncate. Append or exclusive
    // creation would give another sum.
    EXPECT_NE(ev.find(R"("path": "/upload/fw.img", "pflags": 26, "mode": "0644")"),
              std::string::npos)
        << ev;
    // Waits for the event and does not look just once, as the server notes the disconnect in its
    // own time, perhaps after the push has returned.
    EXPECT_TRUE(wait_for_event(R"("by_application": true)")) << events();
    EXPECT_TRUE(is_fingerprint_line(printed)) << printed;
}

TEST_F(SftpPush, KeyboardInteractiveAnswersOnlyThePasswordPrompt)
{
    ServerOptions o;
    o.methods = {"keyboard-interactive"};
    // The first prompt has the word in capitals, so the match must ignore case. The second prompt
    // must get an empty answer, as the password may not be sent in reply to an unrelated question.
    o.prompts = {"Enter PASSWORD for upload:", "One-time token:"};
    start_server(true, sftp_port, o);
    std::string data = random_bytes(5000, 6);
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image(data), "upload", "fw.img", o);

    PushRun r = push(t);
    ASSERT_EQ(r.status, SUCCESS) << server_.output();
    EXPECT_EQ(read_file(server_root() / "upload/fw.img"), data);
    // The answers are listed in the order of the prompts, one for each.
    EXPECT_NE(events().find(R"("answers": ["password", "empty"])"), std::string::npos) << events();
    EXPECT_TRUE(passwd_wiped()) << "the answer stays in memory after the login";
}

TEST_F(SftpPush, PublicKeyOnlyIsRefusedAndTheSessionDisconnected)
{
    ServerOptions o;
    o.methods = {"publickey"};
    start_server(true, sftp_port, o);
    enable_debug_log();
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image("abc"), "upload", "fw.img", o);

    PushRun r = push(t);
    // The starter reports success although the push fails: the missing login method shows in
    // status and in the log, not in the start result.
    EXPECT_EQ(r.start_result, 0);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_NE(debug_log().find("ERROR No supported authentication methods found!\n"),
              std::string::npos);
    // Giving up before any login must still end the connection with a proper disconnect message
    // and not by just dropping the socket.
    EXPECT_TRUE(wait_for_event(R"("by_application": true)")) << events();
}

// One login method with the exact log text its refusal must produce.
struct WrongLogin {
    const char *method;
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WrongLogin. Without it a parameter would be printed as raw bytes.
void PrintTo(const WrongLogin &w, std::ostream *os)
{
    *os << w.method;
}

class SftpWrongLogin : public SftpPush, public ::testing::WithParamInterface<WrongLogin> {};

TEST_P(SftpWrongLogin, FailsWithItsMessage)
{
    ServerOptions o;
    o.methods = {GetParam().method};
    start_server(true, sftp_port, o);
    enable_debug_log();
    // The server runs with the options in o, while the target is filled from this copy, so the two
    // differ in the password alone.
    ServerOptions wrong = o;
    wrong.password = "guessed-wrong";
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image("abc"), "upload", "fw.img", wrong);

    PushRun r = push(t);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_NE(debug_log().find(GetParam().message), std::string::npos) << debug_log();
    // A refused login must end the push before the remote open, which would already have created
    // an empty file.
    EXPECT_FALSE(fs::exists(server_root() / "upload/fw.img"));
    EXPECT_TRUE(passwd_wiped()) << "a refused answer stays in memory after the login";
}

// The texts are searched for to the letter, line end included, so rewording a message in the
// worker means changing it here as well.
INSTANTIATE_TEST_SUITE_P(
    Methods, SftpWrongLogin,
    ::testing::Values(WrongLogin{"password", "ERROR Authentication by password failed.\n"},
                      WrongLogin{"keyboard-interactive",
                                 "ERROR tAuthentication by keyboard-interactive failed!\n"}));

// No server is started, so the connect itself fails. Exactly one log entry means there is no
// second attempt.
TEST_F(SftpPush, RefusedConnectionFailsAtOnce)
{
    enable_debug_log();
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image("abc"));
    PushRun r = push(t);
    EXPECT_EQ(r.start_result, 0);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_EQ(count(debug_log(), "failed to connect!"), 1u);
}

// A file that is not there and one that is there but is not the image announced fail with
// their own lines, before any connection.
TEST_F(SftpPush, LocalFileMissingOrNotOpenableAsTheImage)
{
    const struct {
        const char *what;
        std::function<std::string()> image;
        bool announce_other;
        const char *line;
    } cases[] = {
        {"missing", [] { return std::string("/images/none.bin"); }, false,
         "ERROR sftp: send sftp local file error"},
        {"a directory",
         [this] {
             fs::create_directories(root_ / "images/dir.bin");
             return std::string("/images/dir.bin");
         },
         false, "ERROR sftp: send sftp open file error"},
        {"not the announced file", [this] { return make_image("abc"); }, true,
         "ERROR sftp: send sftp open file error"},
    };
    enable_debug_log();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(root_ / "tmp/ZYLQBXLog.log", "");
        internal_ftp_target t{};
        fill_target(t, sftp_port, c.image());
        if (c.announce_other) {
            t.announced.known = true;
            t.announced.size = 4;
        }
        PushRun r = push(t);
        EXPECT_EQ(r.start_result, 0);
        EXPECT_EQ(r.status, FAILED);
        const std::string log = debug_log();
        EXPECT_EQ(count(log, c.line), 1u) << log;
        EXPECT_EQ(count(log, "sftp: send sftp"), 1u) << log;
        EXPECT_EQ(count(log, "failed to connect!"), 0u) << log;
    }
}

// 70000 does not fit a port; cut to 16 bits it would name 4464, where a server listens.
TEST_F(SftpPush, PortOutOfRangeReachesNoOtherPort)
{
    start_server(true, 70000 - 65536, {});
    enable_debug_log();
    internal_ftp_target t{};
    fill_target(t, 70000, make_image("abc"));
    PushRun r = push(t);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_NE(debug_log().find("failed to connect!"), std::string::npos);
    // FAILED alone would not prove the point, since a push can also fail after connecting to the
    // wrong server; the missing connect event does.
    EXPECT_EQ(events().find(R"("event": "connect")"), std::string::npos) << events();
}

TEST_F(SftpPush, ChunkBoundariesAndEmptyFile)
{
    start_server(true, sftp_port, {});
    // 102400 bytes end exactly on the chunk boundary and 102401 leave one byte for a further
    // chunk. Size 0 has nothing to write, yet the remote file must still be created.
    for (size_t size : {size_t{0}, size_t{102400}, size_t{102401}}) {
        std::string data = random_bytes(size, static_cast<unsigned>(size));
        // Every size gets its own remote name, so a file left by an earlier round cannot pass for
        // the result of this one.
        std::string name = "img" + std::to_string(size);
        internal_ftp_target t{};
        fill_target(t, sftp_port, make_image(data, name), "upload", name);
        PushRun r = push(t);
        ASSERT_EQ(r.status, SUCCESS) << size << server_.output();
        // Checked apart from the content: for size 0 an equal empty string would say little about
        // whether the file is there.
        ASSERT_TRUE(fs::exists(server_root() / "upload" / name)) << size;
        EXPECT_EQ(read_file(server_root() / "upload" / name), data) << size;
    }
}

TEST_F(SftpPush, RepeatedPushesLeaveNoDescriptorBehind)
{
    start_server(true, sftp_port, {});
    std::string image = make_image("abc");
    // The first push may open descriptors that stay open for the life of the process. Running it
    // before the baseline count keeps those out of the comparison.
    internal_ftp_target warmup{};
    fill_target(warmup, sftp_port, image);
    ASSERT_EQ(push(warmup).status, SUCCESS);
    size_t fds = open_descriptor_count();
    // The results of these pushes are not checked; the descriptor count afterwards is the only
    // judge, whichever way a login ends.
    for (const char *pass : {"Pw-7fq2Lx9Rk", "wrong-one"}) {
        internal_ftp_target t{};
        fill_target(t, sftp_port, image);
        snprintf(t.pass, sizeof t.pass, "%s", pass);
        push(t);
    }
    // Equality catches both directions: a descriptor left open and one closed that belonged to
    // somebody else.
    EXPECT_EQ(open_descriptor_count(), fds);
}

TEST_F(SftpPush, RemoteNameThatDoesNotFitIsRefused)
{
    start_server(true, sftp_port, {});
    enable_debug_log();
    internal_ftp_target t{};
    // With "/upload/" in front, the remote path comes to 8 + 95 = 103 characters.
    fill_target(t, sftp_port, make_image("abc"), "upload", std::string(95, 'n'));
    PushRun r = push(t);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_NE(debug_log().find("ERROR Unable to open file with SFTP\n"), std::string::npos);
    // The refusal must happen before anything is sent: a path cut to fit would open a file of
    // another name on the server.
    EXPECT_EQ(events().find(R"("event": "open")"), std::string::npos);
}

TEST_F(SftpPush, StalledWriteIsGivenUpOnScaledTime)
{
    // Time-outs shrink with the scale; near 1 they would run at full length and the limit of 30
    // seconds below would mean nothing.
    ASSERT_LT(fw::clock::time_scale(), 0.1) << "runs with a small FWUPDATE_TIME_SCALE";
    ServerOptions o;
    // The image has 1048576 bytes, so the stall leaves 946176 still to be sent and the worker must
    // meet it in the middle of its writes.
    o.stall_after = 102400;
    start_server(true, sftp_port, o);
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image(random_bytes(1024 * 1024, 7)));

    PushRun r = push(t);
    EXPECT_EQ(r.start_result, 0);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_NE(events().find(R"("event": "stalled")"), std::string::npos);
    EXPECT_LT(r.seconds, 30.0);
}

// A session whose call failed on the link (here a write that timed out) closes without the
// SFTP close, shutdown and disconnect, each of which would wait the whole call limit for a
// peer that no longer answers: the owner finds that from the library's last error.
TEST_F(SftpPush, SessionFoundDeadClosesWithoutWaitingForThePeer)
{
    ASSERT_LT(fw::clock::time_scale(), 0.1) << "runs with a small FWUPDATE_TIME_SCALE";
    ServerOptions o;
    // No written byte is ever answered, while handshake, login and open still work, so the write
    // is the first call to fail.
    o.stall_after = 0;
    start_server(true, sftp_port, o);
    {
        // Declared before the session and therefore destroyed after it: the session must not
        // outlive the library it was made from.
        ssh_library library;
        ASSERT_TRUE(library.ok());
        ssh_session session(library);
        ASSERT_TRUE(session.handshake(
            connect_within_call_limit(address_.c_str(), std::to_string(sftp_port).c_str())));
        ASSERT_EQ(libssh2_userauth_password(session.get(), o.user.c_str(), o.password.c_str()), 0);
        ASSERT_NE(session.open_sftp(), nullptr);
        const char name[] = "/upload/fw.img";
        // The length excludes the terminating null, which would otherwise become part of the
        // remote name.
        LIBSSH2_SFTP_HANDLE *file = session.open_file(
            name, sizeof name - 1, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
        ASSERT_NE(file, nullptr);
        // Shows that the session counts as alive up to here, so the later true comes from the
        // failed write and not from an earlier step.
        EXPECT_FALSE(session.dead());
        // The server stops answering writes: the write gives up after the call limit.
        const std::string data(256 * 1024, 'x');
        EXPECT_LT(libssh2_sftp_write(file, data.data(), data.size()), 0);
        EXPECT_TRUE(session.dead());

        // Taken from the steady clock, which the time scale does not touch, so the limit below is
        // one real second.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(session.close_sftp()) << "an unconfirmed close counts as failed";
        session.close();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 1.0) << "waited for a dead peer";
    }
}

TEST_F(SftpPush, SilentServerDoesNotHoldTheStarter)
{
    ServerOptions o;
    // The server accepts the connection but never speaks, so the worker gets past the connect and
    // hangs in the handshake, as the log message below confirms.
    o.silent = true;
    start_server(true, sftp_port, o);
    enable_debug_log();
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image("abc"));

    PushRun r = push(t);
    // The starter does not pass the failed handshake on. Compare the interrupted waits at the end
    // of the file, where it returns -7 for the same silent server.
    EXPECT_EQ(r.start_result, 0);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_LT(r.seconds, 30.0);
    EXPECT_NE(debug_log().find("DEBUG Failure establishing SSH session"), std::string::npos);
}

// Follows one record through its life: learned on first contact, matched, in conflict with a new
// key, removed, learned again. The steps build on the file left by the one before, so their order
// matters.
TEST_F(SftpPush, HostKeyRecordedOnFirstUseRefusedWhenChangedAndForgotten)
{
    start_server(true, sftp_port, {});
    enable_debug_log();
    std::string image = make_image("first");
    internal_ftp_target t{};
    fill_target(t, sftp_port, image);

    ASSERT_EQ(push(t).status, SUCCESS);
    std::string recorded = read_file(known_hosts());
    // rfind with position 0 matches at the very start only, so this is a prefix test. The host
    // stands in brackets with its port, the known-hosts form for a port other than 22.
    EXPECT_EQ(recorded.rfind("[" + address_ + "]:2222 ssh-ed25519 ", 0), 0u) << recorded;
    auto first = recorded_fingerprints();
    ASSERT_EQ(first.size(), 1u);

    // The same key again: accepted, nothing added.
    internal_ftp_target again{};
    fill_target(again, sftp_port, image);
    ASSERT_EQ(push(again).status, SUCCESS);
    // Compared byte for byte, so a duplicate record or a rewritten line would both show.
    EXPECT_EQ(read_file(known_hosts()), recorded);

    // Another QBX's record must survive forgetting this one.
    std::string other = "[127.99.0.1]:2222" + recorded.substr(recorded.find(' '));
    write_file(known_hosts(), recorded + other);

    // The server comes back with a new key: refused, both fingerprints named.
    ServerOptions changed;
    changed.host_key = "hostkey-new";
    // The event check below relies on this start beginning a fresh event log, since the two
    // earlier pushes did log in.
    start_server(true, sftp_port, changed);
    internal_ftp_target refused{};
    // The remote name was not used before, so the absence of the file proves that this push wrote
    // nothing.
    fill_target(refused, sftp_port, make_image("second", "second.bin"), "upload", "second.img");
    EXPECT_EQ(push(refused).status, FAILED);
    EXPECT_FALSE(fs::exists(server_root() / "upload/second.img"));
    EXPECT_EQ(events().find(R"("event": "login", "time")"), std::string::npos)
        << "no credentials go to a host with a changed key";

    ASSERT_EQ(forget_qbx_host_key(address_.c_str()), 0);
    auto left = recorded_fingerprints();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(read_file(known_hosts()).find("[127.99.0.1]:2222 "), std::string::npos);

    internal_ftp_target relearned{};
    fill_target(relearned, sftp_port, make_image("second", "second.bin"), "upload", "second.img");
    ASSERT_EQ(push(relearned).status, SUCCESS);
    auto now = recorded_fingerprints();
    // The surviving record of the other host comes first and the relearned one is appended after
    // it, which is why the new fingerprint is taken from index 1.
    ASSERT_EQ(now.size(), 2u);
    std::string new_fp = now[1];
    EXPECT_NE(new_fp, first[0]);

    // Checked last because the offered fingerprint is known here only after the new key has been
    // recorded.
    std::string log = debug_log();
    EXPECT_NE(log.find("ERROR Fwupdate : host key of [" + address_ + "]:2222 changed: known " +
                       first[0] + ", offered " + new_fp + "; login refused"),
              std::string::npos)
        << log;
}

TEST_F(SftpPush, HostKeyOfAnotherTypeCountsAsChanged)
{
    start_server(true, sftp_port, {});
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image("abc"));
    ASSERT_EQ(push(t).status, SUCCESS);

    ServerOptions ecdsa;
    ecdsa.host_key = "hostkey-ecdsa";
    // The record on file is an ed25519 key. Treating a type not yet on record as first use would
    // let any host in that simply offers another type.
    ecdsa.host_key_type = "ecdsa-sha2-nistp256";
    start_server(true, sftp_port, ecdsa);
    internal_ftp_target again{};
    fill_target(again, sftp_port, make_image("abc"));
    EXPECT_EQ(push(again).status, FAILED);
    // The refused key must not be added beside the old one, or the next push would accept it.
    EXPECT_EQ(recorded_fingerprints().size(), 1u);
}

} // namespace

namespace {

// The body is empty but needed: by default SIGUSR1 ends the process, and an ignored signal would
// not interrupt the wait.
void ignore_signal(int) {}

// The starter waits for the start signal through interrupted waits, but not forever: after
// 20 of them it gives up, stops the worker and joins it.
TEST_F(SftpPush, StarterGivesUpAfterTwentyInterruptedWaits)
{
    ServerOptions o;
    o.silent = true; // the worker hangs in the handshake, before its start signal
    start_server(true, sftp_port, o);
    enable_debug_log();
    internal_ftp_target t{};
    fill_target(t, sftp_port, make_image("abc"));

    struct sigaction sa {
    }, old{};
    sa.sa_handler = ignore_signal; // no SA_RESTART: the semaphore wait returns EINTR
    sigaction(SIGUSR1, &sa, &old);
    // The signal must hit the thread that sits in start_sftp, which is this one. A signal sent to
    // the whole process could be delivered to another thread and leave the wait alone.
    pthread_t starter = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        // At one signal every 5 ms, 20 interrupted waits take about 100 ms. Signals that arrive
        // before or after the wait just run the empty handler.
        while (!done) {
            pthread_kill(starter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int rc = start_sftp(&t);
    done = true;
    // The thread must be finished before the old handler returns below; a late signal would meet
    // the default action and end the test program.
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(rc, -7);
    // Joined before the starter returned: the worker's final word is in.
    EXPECT_EQ(t.status, FAILED);
    EXPECT_NE(debug_log().find("ERROR Fwupdate : pthread_create sftp timeout "), std::string::npos);
    // The starter has already joined the worker, so this call runs with no worker left to stop.
    stop_sftp();
}

} // namespace
