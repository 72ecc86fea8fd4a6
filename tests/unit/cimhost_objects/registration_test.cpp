// Provider registration files: the stanzas a broker reads, and refusals naming file and line.
#include <cimhost/host.h>
#include <gtest/gtest.h>

using namespace cimhost;

namespace {

// Runs registration text through the parser and compares either the Registration records it yields
// or the exact message it returns. A stanza starts with a class name in brackets and gathers key
// lines until the next header or the end of the text. The accepted sample covers the fields and
// the loose spacing, and the table of bad samples fixes each refusal down to its line number. One
// last check goes through the function that reads a file.
TEST(Registration, StanzasWithSeveralTypesAndNamespaces)
{
    std::vector<Registration> regs;
    // The first stanza is indented and the second is not, and the blanks after the colon vary from
    // none to two, so spacing must not matter. The comment and the blank line add no record but
    // still count as lines.
    Status st = parse_registration_text("# comment\n"
                                        "[ZYL_Service]\n"
                                        "   provider: FirmwareUpdate\n"
                                        "   location: fwupdate\n"
                                        "   type: instance method association\n"
                                        "   namespace: zyl/cimv2 root/interop\n"
                                        "   group: fw\n"
                                        "\n"
                                        "[ZYL_ConcreteJob]\n"
                                        "provider:ConcreteJob\n"
                                        "location:  concretejob\n"
                                        "type: instance\n"
                                        "namespace: zyl/cimv2\n",
                                        "x.reg", &regs);
    ASSERT_TRUE(st.ok()) << st.message;
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].class_name, "ZYL_Service");
    EXPECT_EQ(regs[0].provider, "FirmwareUpdate");
    EXPECT_EQ(regs[0].location, "fwupdate");
    EXPECT_TRUE(regs[0].instance && regs[0].method && regs[0].association);
    // Several namespaces on one line are split at the blank and keep their order.
    EXPECT_EQ(regs[0].namespaces, (std::vector<std::string>{"zyl/cimv2", "root/interop"}));
    EXPECT_EQ(regs[0].line, 2);
    EXPECT_EQ(regs[1].location, "concretejob");
    EXPECT_TRUE(regs[1].instance);
    EXPECT_FALSE(regs[1].method || regs[1].association);
}

TEST(Registration, MalformedInputIsRefusedWithFileLineAndReason)
{
    const std::string ok_body = "provider: P\nlocation: l\ntype: instance\nnamespace: n\n";
    struct Case {
        std::string text;
        std::string message;
    };
    // A fault within a line is reported at that line, but a missing key is reported at the
    // stanza's header, since there is no line to point to. Stanza [B] lacks three keys, and only
    // the location is named.
    const Case cases[] = {
        {"provider: P\n", "r.reg:1: 'provider:' outside a [ClassName] stanza"},
        {"[A\n" + ok_body, "r.reg:1: class header without closing ']'"},
        {"[A B]\n" + ok_body, "r.reg:1: invalid class name 'A B'"},
        {"[A]\nprovider: P\nlocation: l\ntype: instance\n",
         "r.reg:1: stanza [A] lacks a 'namespace:' line"},
        {"[A]\n" + ok_body + "type: method\n", "r.reg:6: repeated 'type:' line"},
        {"[A]\nprovider: P\nlocation: l\ntype: instance indication\n",
         "r.reg:4: unsupported provider type 'indication'"},
        {"[A]\nprovider P\n", "r.reg:2: expected 'key: value', got 'provider P'"},
        {"[A]\nprovider:\n", "r.reg:2: empty value for 'provider:'"},
        {"[A]\nlocation: ../evil\n", "r.reg:2: invalid location name '../evil'"},
        {"[A]\nweight: 3\n", "r.reg:2: unknown key 'weight'"},
        {"# nothing\n", "r.reg:1: no [ClassName] stanza"},
        {"[A]\n" + ok_body + "[B]\nprovider: Q\n", "r.reg:6: stanza [B] lacks a 'location:' line"},
    };
    for (const Case &c : cases) {
        std::vector<Registration> regs;
        Status st = parse_registration_text(c.text, "r.reg", &regs);
        EXPECT_FALSE(st.ok()) << c.text;
        // The whole message is compared, so any change of wording has to be made here too.
        EXPECT_EQ(st.message, c.message) << c.text;
        EXPECT_TRUE(regs.empty()) << c.text; // nothing of a bad file is taken
    }
    std::vector<Registration> regs;
    // When the file cannot be opened there is no line to name, so the message has only the path
    // and the reason.
    EXPECT_EQ(parse_registration_file("/nonexistent/x.reg", &regs).message,
              "/nonexistent/x.reg: cannot open registration file");
}

} // namespace
