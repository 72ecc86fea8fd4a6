// The built-in provider of the hypervisor's computer system, reached through the host and,
// as the firmware provider reaches it, through the broker's up-calls.
#include "test_env.h"

using namespace cimhost;
using cimhost_test::HostTest;

namespace {

// The path carries no keys, which is enough to enumerate the class. The keyed path that
// get_instance takes is built from an enumerated instance.
const ObjectPath kEsx("vmware/esxv2", "VMWARE_ESXComputerSystem");

class EsxTest : public HostTest {
protected:
    // Builds a host whose computer system data is exactly the given text. The stream is a
    // temporary, so the file is flushed and closed before the host is created.
    Host &esx_host(const std::string &data)
    {
        std::string path = root_ + "/esx.txt";
        std::ofstream(path) << data;
        HostOptions opts;
        opts.esx_data_file = path;
        return host(opts);
    }
};

TEST_F(EsxTest, ShippedDataGivesOneInstanceWithTheModelIdentification)
{
    Host &h = host();
    Result r = h.enumerate_instances(kEsx);
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    ASSERT_EQ(r.instances.size(), 1u);
    const Instance &i = r.instances[0];
    EXPECT_EQ(i.path.keys.size(), 2u);
    ASSERT_NE(i.path.key("CreationClassName"), nullptr);
    EXPECT_EQ(i.path.key("CreationClassName")->text, "VMWARE_ESXComputerSystem");
    const Value *desc = i.property("IdentifyingDescriptions");
    const Value *info = i.property("OtherIdentifyingInfo");
    ASSERT_TRUE(desc && info);
    ASSERT_EQ(desc->type, CMPI_stringA);
    ASSERT_EQ(info->type, CMPI_stringA);
    // The two arrays are parallel: the description at index 2 labels the value at index 2. The
    // size check guards the indexing below.
    ASSERT_GE(desc->elements.size(), 3u);
    EXPECT_EQ(desc->elements[2].text, "CIM:Model:SerialNumber");
    EXPECT_EQ(info->elements[2].text.substr(0, 4), "QX42");
    EXPECT_EQ(i.property("EnabledState")->type, CMPI_uint16);

    Result names = h.enumerate_instance_names(kEsx);
    ASSERT_EQ(names.paths.size(), 1u);
    // Both enumerations must name the instance by the same path, or a path from the names could
    // not be used to fetch it.
    EXPECT_EQ(names.paths[0], i.path);

    Result got = h.get_instance(i.path, std::vector<std::string>{"OtherIdentifyingInfo"});
    ASSERT_TRUE(got.status.ok()) << got.status.message;
    ASSERT_EQ(got.instances.size(), 1u);
    EXPECT_EQ(got.instances[0].properties.size(), 3u); // two keys and the one asked for

    // Changing one key leaves the class valid, so the lookup fails on the instance and gives
    // NOT_FOUND rather than an invalid class.
    ObjectPath other = i.path;
    other.set_key("Name", Value::string("someone-else"));
    EXPECT_EQ(h.get_instance(other).status.code, CMPI_RC_ERR_NOT_FOUND);
}

TEST_F(EsxTest, DataFileDecidesTheInstance)
{
    // After C++ unescaping the Name line holds h\"1, which the data parser turns into h"1. The
    // comma inside "a, b" belongs to the string, so that array has two elements, not three.
    Host &h = esx_host("key string CreationClassName = \"VMWARE_ESXComputerSystem\"\n"
                       "key string Name = \"h\\\"1\"\n"
                       "boolean Virtual = true\n"
                       "uint32[] Numbers = 1, 2\n"
                       "string[] IdentifyingDescriptions = \"a, b\", \"CIM:Model:SerialNumber\"\n");
    Result r = h.enumerate_instances(kEsx);
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    ASSERT_EQ(r.instances.size(), 1u);
    const Instance &i = r.instances[0];
    EXPECT_EQ(i.path.key("Name")->text, "h\"1");
    EXPECT_EQ(*i.property("Virtual"), Value::boolean_value(true));
    EXPECT_EQ(i.property("Numbers")->type, CMPI_uint32A);
    EXPECT_EQ(*i.property("IdentifyingDescriptions"),
              Value::string_array({"a, b", "CIM:Model:SerialNumber"}));
}

TEST_F(EsxTest, DataFileUnderTheRootIsPreferredToTheShippedOne)
{
    Host &h = host();
    // This request runs before the file under the root exists. The later one uses the same host
    // and still sees "rooted", so the choice of data file is not frozen at first use.
    EXPECT_EQ(h.enumerate_instances(kEsx).instances.size(), 1u);
    std::filesystem::create_directories(root_ + "/etc/cimhost");
    std::ofstream(root_ + "/etc/cimhost/esx_computer_system.txt")
        << "key string Name = \"rooted\"\n";
    Result r = h.enumerate_instance_names(kEsx);
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(r.paths[0].key("Name")->text, "rooted");
}

TEST_F(EsxTest, NoKeysMeansNoInstance)
{
    // ElementName lacks the key prefix, so the file describes no addressable object. That is an
    // empty success with one returnDone, not an error.
    Host &h = esx_host("# nothing here\nstring ElementName = \"x\"\n");
    Result r = h.enumerate_instances(kEsx);
    ASSERT_TRUE(r.status.ok());
    EXPECT_TRUE(r.instances.empty());
    EXPECT_EQ(r.return_done, 1);
    EXPECT_TRUE(h.enumerate_instance_names(kEsx).paths.empty());
}

TEST_F(EsxTest, MalformedDataIsReportedWithFileAndLine)
{
    struct Case {
        const char *text;
        const char *reason;
    };
    // Each reason is appended to the file path, so the first case expects "esx.txt:2:" because its
    // fault is on the second line. For 300, which exceeds the uint8 maximum of 255, only the
    // position is fixed and the wording is left open.
    const Case cases[] = {
        {"key string Name = \"x\"\nfloat8 X = 1\n", ":2: unsupported type 'float8'"},
        {"key string Name = unquoted\n", ":1: expected a quoted string"},
        {"key string Name \"x\"\n", ":1: expected '=' after the property name"},
        {"uint8 Small = 300\n", ":1: "},
        {"string S = \"a\", \"b\"\n", ":1: a scalar takes exactly one value"},
    };
    for (const Case &c : cases) {
        std::string path = root_ + "/esx.txt";
        std::ofstream(path) << c.text;
        HostOptions opts;
        opts.esx_data_file = path;
        // A new host per case keeps the cases independent, although they all rewrite the same
        // file.
        Host h(opts);
        Status st = h.enumerate_instances(kEsx).status;
        EXPECT_EQ(st.code, CMPI_RC_ERR_FAILED) << c.text;
        EXPECT_NE(st.message.find(path + c.reason), std::string::npos) << st.message;
    }
    // A data file named in the options but absent is an error; the host does not fall back to the
    // shipped data.
    HostOptions missing;
    missing.esx_data_file = root_ + "/absent.txt";
    Host h(missing);
    EXPECT_NE(h.enumerate_instances(kEsx).status.message.find("cannot open"), std::string::npos);
}

// The way a provider asks the broker for the host's computer system: an up-call made with
// the broker and a context, objects read through their function tables.
TEST_F(EsxTest, BrokerUpCallFromOutsideAProvider)
{
    Host &h = host();
    // The scope supplies the context passed to both up-calls, so it stays alive until the last
    // returned object has been read.
    Host::CallScope scope(h);
    const CMPIBroker *mb = h.broker();
    CMPIStatus rc{CMPI_RC_OK, nullptr};
    CMPIObjectPath *op =
        mb->eft->newObjectPath(mb, "vmware/esxv2", "VMWARE_ESXComputerSystem", &rc);
    CMPIEnumeration *en = mb->bft->enumerateInstances(mb, scope.context(), op, nullptr, &rc);
    ASSERT_EQ(rc.rc, CMPI_RC_OK);
    ASSERT_NE(en, nullptr);
    ASSERT_TRUE(en->ft->hasNext(en, nullptr));
    CMPIData d = en->ft->getNext(en, nullptr);
    ASSERT_EQ(d.type, CMPI_instance);
    CMPIInstance *inst = d.value.inst;
    CMPIData arr = inst->ft->getProperty(inst, "OtherIdentifyingInfo", &rc);
    ASSERT_EQ(rc.rc, CMPI_RC_OK);
    ASSERT_EQ(arr.type, CMPI_stringA);
    // Index 2 is the serial number's place in the shipped data, and the element arrives as a
    // CMPIString that is read through its own function table.
    CMPIData e = arr.value.array->ft->getElementAt(arr.value.array, 2, &rc);
    ASSERT_EQ(e.type, CMPI_string);
    EXPECT_STREQ(e.value.string->ft->getCharPtr(e.value.string, nullptr), "QX42T01ABC");
    // One getNext must exhaust the enumeration, since there is a single computer system.
    EXPECT_FALSE(en->ft->hasNext(en, nullptr));

    // A class nobody serves gives no enumeration and a status that says why.
    CMPIObjectPath *bad = mb->eft->newObjectPath(mb, "vmware/esxv2", "VMWARE_Nothing", nullptr);
    // Failure shows in two ways, a null enumeration and a filled status, so a caller has to test
    // the pointer before using its function table.
    EXPECT_EQ(mb->bft->enumerateInstances(mb, scope.context(), bad, nullptr, &rc), nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_CLASS);
    ASSERT_NE(rc.msg, nullptr);
    EXPECT_NE(std::string(rc.msg->ft->getCharPtr(rc.msg, nullptr)).find("VMWARE_Nothing"),
              std::string::npos);
}

} // namespace
