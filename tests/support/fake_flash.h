// A scripted flash manager behind the fake IPMI device: status answers come from a list (one
// per status query, the last one repeating), information items from a map, and any opcode can
// be refused. Every request's opcode is recorded.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_bmc.h"
#include "qbx/qbx_flash.h"
#include "sandbox_root.h"

// Its own namespace: fwtest has a silent() of the fake device.
namespace fakeflash {

using bytes = std::vector<unsigned char>;

// One status answer; nullopt: the QBX does not answer that query. A non-zero completion code
// answers with that code alone (the QBX is busy), whatever the state.
struct Status {
    unsigned char state;
    unsigned char progress = 0;
    unsigned char cc = 0;
};
using Step = std::optional<Status>;
inline constexpr std::nullopt_t silent = std::nullopt;
inline constexpr Status busy{inactive, 0, 0xC0};

class FakeFlash {
public:
    explicit FakeFlash(fwtest::FakeBmc &bmc, const fwtest::SandboxRoot &root,
                       const std::string &device = "/dev/ipmi0")
    {
        bmc.add_device(root.real(device),
                       [this](const fwtest::BmcRequest &r) { return handle(r); });
    }

    std::vector<Step> statuses{Status{ready}};
    std::map<std::string, std::string> info;
    std::set<int> refused;
    // Called before each status answer with the number of the query (from 0).
    std::function<void(int)> on_status;

    // Controller identity: the 0x3A/0xC1 answer bytes (QBXv2 by default) and the secure-mode
    // text.
    unsigned char scalability[2] = {0x00, 0x01};
    std::string secure_mode = "no";
    // For each open request: whether it carried the SFTP flag.
    std::vector<bool> open_flags;

    // Liveness probes left unanswered after an accepted activation (the QBX restarting).
    int pings_down_after_activate = 0;
    int pings = 0;

    std::vector<int> opcodes;
    int status_queries = 0;
    int count(int opcode) const
    {
        int n = 0;
        for (int o : opcodes)
            n += o == opcode;
        return n;
    }

private:
    int down_left_ = 0;

    static bytes accepted(unsigned char opcode, bytes items = {})
    {
        // Byte by byte: gcc 12 sees a false out-of-bounds copy in an insert or a std::copy of
        // no items after the header.
        bytes a(5 + items.size());
        a[1] = opcode;
        a[2] = 0x01;
        a[4] = static_cast<unsigned char>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            a[5 + i] = items[i];
        return a;
    }

    std::vector<fwtest::BmcReply> handle(const fwtest::BmcRequest &r)
    {
        if (r.netfn == 0x06 && r.cmd == 0x08) {
            ++pings;
            if (down_left_ > 0) {
                --down_left_;
                return {};
            }
            return {fwtest::reply({0x00})};
        }
        if (r.netfn == 0x3A && r.cmd == 0xC1)
            return {fwtest::reply({0x00, scalability[0], scalability[1]})};
        if (r.netfn != 0x3A || r.cmd != 0xF0 || r.data.empty())
            return {fwtest::reply({0x00})};
        const unsigned char op = r.data[0];
        opcodes.push_back(op);
        if (op == open_transaction && r.data.size() > 9) {
            // header, handle, then the type string; the flag is one more dword item.
            const size_t type_end = 10 + (r.data[9] & 0x7F);
            open_flags.push_back(r.data.size() >= type_end + 5);
        }
        if (refused.count(op))
            return {fwtest::reply({0x00, op, 0x00, 0x0E, 0x00})};
        if (op == get_status) {
            const int q = status_queries++;
            if (on_status)
                on_status(q);
            const Step &s = statuses[std::min<size_t>(q, statuses.size() - 1)];
            if (!s)
                return {};
            if (s->cc != 0)
                return {fwtest::reply({s->cc})};
            return {fwtest::reply(accepted(op, {0x14, s->state, 0, s->progress, 0}))};
        }
        if (op == get_information) {
            // handle item (5 bytes) after the 4-byte header, then the name.
            std::string name;
            if (r.data.size() > 9) {
                size_t n = r.data[9] & 0x7F;
                name.assign(reinterpret_cast<const char *>(&r.data[10]),
                            std::min(n, r.data.size() - 10));
            }
            auto it = info.find(name);
            if (it == info.end())
                return {fwtest::reply({0x00, op, 0x00, 0x0E, 0x00})};
            bytes item{static_cast<unsigned char>(0x80 | it->second.size())};
            item.insert(item.end(), it->second.begin(), it->second.end());
            return {fwtest::reply(accepted(op, item))};
        }
        if (op == get_application_information) {
            bytes item{static_cast<unsigned char>(0x80 | secure_mode.size())};
            item.insert(item.end(), secure_mode.begin(), secure_mode.end());
            return {fwtest::reply(accepted(op, item))};
        }
        if (op == activate)
            down_left_ = pings_down_after_activate;
        if (op == create_transaction)
            return {fwtest::reply(accepted(op, {0x44, 0x1A, 0x2B, 0x00, 0x01}))};
        return {fwtest::reply(accepted(op))};
    }
};

// Seconds of each recorded sleep, for comparing with the waits the code must make.
inline std::vector<double> seconds_of(const std::vector<fw::clock::duration> &sleeps)
{
    std::vector<double> s;
    for (auto d : sleeps)
        s.push_back(std::chrono::duration<double>(d).count());
    return s;
}

} // namespace fakeflash
