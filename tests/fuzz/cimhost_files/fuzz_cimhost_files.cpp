// The host's own input files: MOF (byte 0 even: the reader alone, then the repository that
// checks it against what it holds) and registration files (byte 0 odd). A refusal always
// names a reason; the repository takes all of a file or none of it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <cimhost/class_repo.h>
#include <cimhost/host.h>

#include "mof_parser.h"

namespace {

class Collect : public cimhost::mof::Sink {
public:
    bool on_include(const std::string &, int, cimhost::MofError *) override { return true; }
    bool on_class(cimhost::ClassDecl &&, cimhost::MofError *) override
    {
        ++classes;
        return true;
    }
    bool on_qualifier(cimhost::QualifierDecl &&, cimhost::MofError *) override { return true; }
    size_t classes = 0;
};

const char kBase[] = "Qualifier Key : boolean = false, Scope(property, reference);\n"
                     "#pragma namespace(\"root/cimv2\")\n"
                     "class CIM_ManagedElement { string Caption; };\n"
                     "class CIM_Job : CIM_ManagedElement { [Key] string InstanceID; };\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        Collect sink;
        cimhost::MofError err;
        if (!cimhost::mof::parse(text, "fuzz.mof", sink, &err) && err.reason.empty())
            std::abort();
        // The base repository is made once and kept while files are refused (a refused file
        // leaves it as it was, which is checked); a taken file changed it, so the next input
        // gets a new one.
        static std::unique_ptr<cimhost::ClassRepository> repo;
        static std::vector<std::string> classes, qualifiers, subclasses;
        if (!repo) {
            repo = std::make_unique<cimhost::ClassRepository>();
            if (!repo->load_text(kBase, "base.mof"))
                std::abort();
            classes = repo->class_names();
            qualifiers = repo->qualifier_names();
            subclasses = repo->subclasses("CIM_ManagedElement");
        }
        if (repo->load_text(text, "fuzz.mof", &err)) {
            repo.reset();
            return 0;
        }
        if (err.reason.empty() || repo->class_names() != classes ||
            repo->qualifier_names() != qualifiers ||
            repo->subclasses("CIM_ManagedElement") != subclasses)
            std::abort();
        return 0;
    }
    std::vector<cimhost::Registration> regs;
    cimhost::Status st = cimhost::parse_registration_text(text, "fuzz.reg", &regs);
    if (!st.ok() && (st.message.empty() || !regs.empty()))
        std::abort();
    if (st.ok() && regs.empty())
        std::abort();
    return 0;
}
