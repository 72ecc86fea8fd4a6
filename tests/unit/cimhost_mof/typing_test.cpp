// Typing untyped texts (command-line arguments, key values) through the class repository.
#include "cimhost/class_repo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace cimhost;

namespace {

// A repository that knows the standard qualifiers as the shipped schema declares them: a class
// may use only declared qualifiers.
struct DeclaredRepository : ClassRepository {
    DeclaredRepository() { EXPECT_TRUE(load_file(FW_SOURCE_DIR "/cimhost/mof/qualifiers.mof")); }
};

// Checks how untyped text becomes typed CIM values: type_scalar_text converts one scalar of a
// given type, while type_method_argument and type_property_value first look the type up in a
// ClassRepository. The scalar tests are mostly tables of type, text and expected outcome, run row
// by row with fresh outputs. The MethodTyping tests share a fixture that loads a small MOF schema,
// so they can name classes, inherited members and parameters. Many refusals are matched against
// fragments of the reason text, so rewording those messages breaks these tests.
struct Ok {
    CMPIType type;
    const char *text;
    // Both u and s are compared for every row, so the field that the type does not use has to stay
    // zero. For sint16 "-0x10" the row expects u 0 and s -16.
    std::uint64_t u;
    std::int64_t s;
};

} // namespace

TEST(TypeText, IntegersWithinRange)
{
    // The rows sit on the limits of each width, since an error of one shows there first: 255 is
    // the largest uint8 and -128 the smallest sint8. They also fix the accepted spellings: a
    // leading plus, a 0x prefix, and a minus sign in front of that prefix.
    const Ok cases[] = {
        {CMPI_uint8, "2", 2, 0},
        {CMPI_uint8, "255", 255, 0},
        {CMPI_uint8, "\"7\"", 7, 0}, // quoted numbers are unquoted first
        {CMPI_uint16, "32769", 32769, 0},
        {CMPI_uint16, "0x8000", 0x8000, 0},
        {CMPI_uint32, "4294967295", 4294967295u, 0},
        {CMPI_uint64, "18446744073709551615", UINT64_MAX, 0},
        {CMPI_sint8, "-128", 0, -128},
        {CMPI_sint8, "+127", 0, 127},
        {CMPI_sint16, "-0x10", 0, -16},
        {CMPI_sint32, "-2147483648", 0, INT32_MIN},
        {CMPI_sint64, "-9223372036854775808", 0, INT64_MIN},
        {CMPI_sint64, "9223372036854775807", 0, INT64_MAX},
    };
    for (const auto &c : cases) {
        TypedScalar v;
        std::string why;
        // A failed conversion ends the test here, because comparing the fields of an unfilled
        // value would say nothing.
        ASSERT_TRUE(type_scalar_text(c.type, c.text, &v, &why))
            << cim_type_name(c.type) << " " << c.text << ": " << why;
        EXPECT_EQ(v.u, c.u) << c.text;
        EXPECT_EQ(v.s, c.s) << c.text;
    }
}

TEST(TypeText, RefusedTexts)
{
    // The reasons separate a well-formed number that does not fit ("256" for uint8) from text that
    // is no such number at all ("2x", or " 2" with its leading blank). A minus sign on an unsigned
    // type has a reason of its own. Reals make no such split: "1e39" is above the largest real32,
    // about 3.4e38, and is still reported as "not a real32".
    struct {
        CMPIType type;
        const char *text;
        const char *reason;
    } const cases[] = {
        {CMPI_uint8, "256", "out of range for uint8"},
        {CMPI_uint8, "-1", "negative"},
        {CMPI_uint8, "", "not a uint8"},
        {CMPI_uint8, "2x", "not a uint8"},
        {CMPI_uint8, " 2", "not a uint8"},
        {CMPI_uint16, "65536", "out of range for uint16"},
        {CMPI_uint32, "4294967296", "out of range"},
        {CMPI_uint64, "18446744073709551616", "out of range"},
        {CMPI_sint8, "128", "out of range for sint8"},
        {CMPI_sint8, "-129", "out of range"},
        {CMPI_sint32, "--1", "not a sint32"},
        {CMPI_sint64, "9223372036854775808", "out of range"},
        {CMPI_sint64, "-9223372036854775809", "out of range"},
        {CMPI_boolean, "yes", "not a boolean"},
        {CMPI_boolean, "1", "not a boolean"},
        {CMPI_real32, "1e39", "not a real32"},
        {CMPI_real64, "abc", "not a real64"},
        {CMPI_real64, "nan", "not a real64"},
        {CMPI_real64, "0x10", "not a real64"},
        {CMPI_char16, "ab", "not one character"},
        {CMPI_char16, "", "not one character"},
        {CMPI_dateTime, "20260101", "not a CIM datetime"},
        {CMPI_dateTime, "20260101120000.000000x000", "not a CIM datetime"},
        {CMPI_dateTime, "00000001000000.000000:001", "not a CIM datetime"},
        {CMPI_ref, "", "not an object path"},
        {CMPI_string, "\"unterminated", "malformed quoted"},
        {CMPI_string, "\"a\"b\"", "malformed quoted"},
        {CMPI_instance, "x", "cannot be given as text"},
    };
    for (const auto &c : cases) {
        TypedScalar v;
        std::string why;
        EXPECT_FALSE(type_scalar_text(c.type, c.text, &v, &why))
            << cim_type_name(c.type) << " '" << c.text << "'";
        // The reason only has to occur somewhere in the message, so text around it may change
        // without breaking a row.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " -> " << why;
    }
}

TEST(TypeText, OtherScalars)
{
    // One value serves all the calls below, so each check reads only the field that belongs to the
    // type just converted: b, r, u or text.
    TypedScalar v;
    std::string why;
    ASSERT_TRUE(type_scalar_text(CMPI_boolean, "TRUE", &v, &why));
    EXPECT_TRUE(v.b);
    ASSERT_TRUE(type_scalar_text(CMPI_boolean, "False", &v, &why));
    EXPECT_FALSE(v.b);
    ASSERT_TRUE(type_scalar_text(CMPI_real64, "-2.5e3", &v, &why));
    EXPECT_DOUBLE_EQ(v.r, -2500.0);
    ASSERT_TRUE(type_scalar_text(CMPI_char16, "Z", &v, &why));
    EXPECT_EQ(v.u, static_cast<std::uint64_t>('Z'));
    // A timestamp ends in a signed offset from UTC in minutes. The text is kept as given, with
    // +060 left in place and not converted to UTC.
    ASSERT_TRUE(type_scalar_text(CMPI_dateTime, "20261222171048.123456+060", &v, &why)) << why;
    EXPECT_EQ(v.text, "20261222171048.123456+060");
    // The interval form has eight digits of days before the time, here 1 day, 2 hours, 3 minutes
    // and 4 seconds, and ends in ":000". The table of refusals holds the same form ending in
    // ":001".
    ASSERT_TRUE(type_scalar_text(CMPI_dateTime, "00000001020304.000000:000", &v, &why)) << why;
    // Once the C++ escapes are resolved, the input has outer quotes and backslash pairs inside.
    // Unquoting drops the outer quotes and turns each pair into the character after the backslash.
    ASSERT_TRUE(type_scalar_text(CMPI_string, "\"a \\\"quoted\\\" \\\\ text\"", &v, &why)) << why;
    EXPECT_EQ(v.text, "a \"quoted\" \\ text");
    // A comma does not split text at this level.
    ASSERT_TRUE(type_scalar_text(CMPI_string, "plain, with comma", &v, &why));
    EXPECT_EQ(v.text, "plain, with comma");
    ASSERT_TRUE(
        type_scalar_text(CMPI_ref, "zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"ZYL-3\"", &v, &why));
    EXPECT_EQ(v.text, "zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"ZYL-3\"");
}

TEST(TypeText, TypeNames)
{
    // Type names are matched without regard to case, and an unknown name gives no value instead of
    // a default type.
    EXPECT_EQ(cim_type_from_name("UINT8"), CMPI_uint8);
    EXPECT_EQ(cim_type_from_name("datetime"), CMPI_dateTime);
    EXPECT_EQ(cim_type_from_name("object"), std::nullopt);
    EXPECT_EQ(cim_type_name(CMPI_uint16A), "uint16[]");
    EXPECT_EQ(cim_type_name(CMPI_ref), "ref");
    EXPECT_EQ(cim_type_name(CMPI_stringA), "string[]");
}

class MethodTyping : public ::testing::Test {
protected:
    void SetUp() override
    {
        MofError err;
        // M_Service declares neither the keys nor Inherited, so finding them through it requires a
        // walk up to M_Base. A load error is fatal in SetUp, which makes the framework skip the
        // test body.
        ASSERT_TRUE(repo.load_text(R"MOF(
class M_Base {
    [Key] string Name;
    [Key] uint16 Slot;
    uint32 Inherited([IN] sint8 Delta);
};
class M_Service : M_Base {
    uint32 Install([IN] string URI, [IN] uint16 InstallOptions[], [IN] uint8 Update_Operation,
                   [IN] M_Base REF Target, [IN] boolean Force, [OUT] M_Base REF Job);
};
)MOF",
                                   "m.mof", &err))
            << err.message();
    }
    DeclaredRepository repo;
};

TEST_F(MethodTyping, ArgumentsTakeTheParameterType)
{
    TypedValue v;
    std::string why;
    // The parameter is declared as Update_Operation, so this lookup has to ignore case. The result
    // holds a list even for a scalar, with exactly one element.
    ASSERT_TRUE(
        type_method_argument(repo, "M_Service", "Install", "update_operation", {"2"}, &v, &why))
        << why;
    EXPECT_EQ(v.type.type, CMPI_uint8);
    ASSERT_EQ(v.elements.size(), 1u);
    EXPECT_EQ(v.elements[0].u, 2u);

    // An array parameter takes one text per element, and the reported type is the array type, not
    // that of its elements.
    ASSERT_TRUE(type_method_argument(repo, "m_service", "install", "InstallOptions", {"32768", "4"},
                                     &v, &why))
        << why;
    EXPECT_EQ(v.type.type, CMPI_uint16A);
    ASSERT_EQ(v.elements.size(), 2u);
    EXPECT_EQ(v.elements[0].u, 32768u);
    EXPECT_EQ(v.elements[1].u, 4u);

    // No texts for an array parameter means an empty array, not an error. As v still holds two
    // elements from the call before, this also shows that old elements are dropped.
    ASSERT_TRUE(type_method_argument(repo, "M_Service", "Install", "InstallOptions", {}, &v, &why));
    EXPECT_TRUE(v.elements.empty());

    // The comma belongs to the object path and must not split it. The class allowed for the
    // reference comes from the parameter's declaration.
    ASSERT_TRUE(type_method_argument(repo, "M_Service", "Install", "Target",
                                     {"ns:M_Base.Name=\"a\",Slot=1"}, &v, &why));
    EXPECT_EQ(v.type.type, CMPI_ref);
    EXPECT_EQ(v.type.ref_class, "M_Base");
    EXPECT_EQ(v.elements[0].text, "ns:M_Base.Name=\"a\",Slot=1");

    ASSERT_TRUE(type_method_argument(repo, "M_Service", "Inherited", "Delta", {"-3"}, &v, &why))
        << why;
    EXPECT_EQ(v.elements[0].s, -3);
}

TEST_F(MethodTyping, RefusalsSayWhy)
{
    // The rows follow the lookup inwards: class, method, parameter, number of texts, then the text
    // itself. Once the parameter is known, a bad text is quoted in the reason, as with '4096',
    // which exceeds the uint8 limit of 255.
    struct {
        const char *cls;
        const char *method;
        const char *param;
        std::vector<std::string> texts;
        const char *reason;
    } const cases[] = {
        {"M_Nope", "Install", "URI", {"x"}, "unknown class M_Nope"},
        {"M_Service", "Remove", "URI", {"x"}, "has no method Remove"},
        {"M_Service", "Install", "Url", {"x"}, "has no parameter Url"},
        {"M_Service",
         "Install",
         "Update_Operation",
         {"4096"},
         "parameter Update_Operation: '4096' is out of range for uint8"},
        {"M_Service", "Install", "URI", {"a", "b"}, "takes one text, not 2"},
        {"M_Service", "Install", "InstallOptions", {"1", "x"}, "'x' is not a uint16"},
        {"M_Service", "Install", "Force", {"maybe"}, "not a boolean"},
    };
    for (const auto &c : cases) {
        TypedValue v;
        std::string why;
        EXPECT_FALSE(type_method_argument(repo, c.cls, c.method, c.param, c.texts, &v, &why))
            << c.param;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST_F(MethodTyping, PropertiesAndKeys)
{
    TypedValue v;
    std::string why;
    // Slot is declared in M_Base as uint16, so its type is reached by inheritance, and that same
    // type makes "-7" a refusal below.
    ASSERT_TRUE(type_property_value(repo, "M_Service", "Slot", {"7"}, &v, &why)) << why;
    EXPECT_EQ(v.type.type, CMPI_uint16);
    EXPECT_EQ(v.elements[0].u, 7u);
    EXPECT_FALSE(type_property_value(repo, "M_Service", "Slot", {"-7"}, &v, &why));
    EXPECT_FALSE(type_property_value(repo, "M_Service", "Other", {"1"}, &v, &why));
    EXPECT_NE(why.find("no property Other"), std::string::npos);
}
