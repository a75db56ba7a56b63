// The FTP settings record read and written on settings files of appliance
// size, each beside its floor: the least work any reader or writer of the
// same file must do.
//
//   BM_ConfGet/N       QELOFTPConfGet on a file of N lines
//   BM_ConfGetFloor/N  the same file read whole with read(), and the values of
//                      the record's fifteen keys found with memchr/memcmp in
//                      one pass (the sixteenth field comes from the services)
//   BM_ConfSet/N       QELOFTPConfSet on a file of N lines
//   BM_ConfSetFloor/N  the same file written once: a temporary file beside
//                      it, write(), fsync(), rename()
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_root.h"
#include "qeloftp.h"

namespace {

using qelo::bench::KeyValue;
using qelo::bench::TempRoot;

constexpr char kSettingsRel[] = "etc/qeloinfo.conf";

const std::vector<KeyValue> &ftp_keys() {
    static const std::vector<KeyValue> keys = {
        {"ftpport", "21"},           {"ftpanonymousroot", "/share/Public"}, {"ftp_trans_ext_ip", "no"},
        {"ftpflowcontrol", "no"},    {"ftpmaxuploadrate", "0"},             {"ftpmaxdownloadrate", "0"},
        {"ftpanonymouslogin", "no"}, {"ftpanonymouschroot", "no"},          {"ftplowport", "55536"},
        {"ftphighport", "55663"},    {"ftpsupportutf8", "yes"},             {"ftpmaxconnperip", "10"},
        {"ftpxferlog", "no"},        {"ftp_enable_fxp", "no"},              {"ftpUserChroot", "no"},
    };
    return keys;
}

// A root with the settings file of `lines` lines and both FTP services.
struct SettingsRoot {
    TempRoot root;
    std::string text;
    explicit SettingsRoot(int lines) : text(qelo::bench::settings_text(lines, ftp_keys())) {
        root.write_file(kSettingsRel, text);
        root.write_file("usr/qelo/etc/services/ftpd.conf", "enabled=yes\n");
        root.write_file("usr/qelo/etc/services/ftpd-ssl.conf", "enabled=no\n");
    }
    std::string settings_path() const { return root.path(kSettingsRel); }
};

void report_file(benchmark::State &state, const SettingsRoot &root) {
    state.counters["file_bytes"] = static_cast<double>(root.text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(root.text.size()));
}

// ------------------------------------------------------------ reading

void BM_ConfGet(benchmark::State &state) {
    SettingsRoot root(static_cast<int>(state.range(0)));
    QELOFTPConf conf;
    for (auto _ : state) {
        if (QELOFTPConfGet(&conf) != 0) {
            state.SkipWithError("QELOFTPConfGet failed");
            break;
        }
        benchmark::DoNotOptimize(conf);
    }
    report_file(state, root);
}

// One pass over the lines: the first line of each key gives its value.
int find_values(std::string_view text, const std::vector<KeyValue> &keys, std::array<std::string_view, 16> &values) {
    int found = 0;
    std::array<bool, 16> seen{};
    const char *p = text.data();
    const char *end = p + text.size();
    while (p < end && found < static_cast<int>(keys.size())) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (eol == nullptr)
            eol = end;
        const std::size_t length = static_cast<std::size_t>(eol - p);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::string &key = keys[k].first;
            if (!seen[k] && length > key.size() && p[key.size()] == '=' && std::memcmp(p, key.data(), key.size()) == 0) {
                seen[k] = true;
                values[k] = std::string_view(p + key.size() + 1, length - key.size() - 1);
                ++found;
                break;
            }
        }
        p = eol + 1;
    }
    return found;
}

void BM_ConfGetFloor(benchmark::State &state) {
    SettingsRoot root(static_cast<int>(state.range(0)));
    const std::string path = root.settings_path();
    std::array<std::string_view, 16> values{};
    for (auto _ : state) {
        const std::string buffer = qelo::bench::read_whole(path);
        if (find_values(buffer, ftp_keys(), values) != static_cast<int>(ftp_keys().size())) {
            state.SkipWithError("floor read failed");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    report_file(state, root);
}

// ------------------------------------------------------------ writing

QELOFTPConf record_to_store() {
    QELOFTPConf conf;
    std::memset(static_cast<void *>(&conf), 0, sizeof conf);
    std::strcpy(conf.szPort, "2121");
    std::strcpy(conf.szAnonymousRoot, "/share/Public");
    conf.iLowPort = 55536;
    conf.iHighPort = 55663;
    conf.iMaxConnPerIP = 10;
    conf.blSupportUTF8 = 1;
    return conf;
}

void BM_ConfSet(benchmark::State &state) {
    SettingsRoot root(static_cast<int>(state.range(0)));
    QELOFTPConf conf = record_to_store();
    int round = 0;
    for (auto _ : state) {
        // Alternate the values, so that every round changes the file.
        conf.iMaxUploadRate = ++round % 2;
        conf.blXferLog = round % 2;
        if (QELOFTPConfSet(&conf) != 0) {
            state.SkipWithError("QELOFTPConfSet failed");
            break;
        }
    }
    report_file(state, root);
}

void BM_ConfSetFloor(benchmark::State &state) {
    SettingsRoot root(static_cast<int>(state.range(0)));
    const std::string path = root.settings_path();
    for (auto _ : state) {
        if (!qelo::bench::replace_file(path, root.text)) {
            state.SkipWithError("floor write failed");
            break;
        }
    }
    report_file(state, root);
}

}  // namespace

// Each benchmark is registered beside its floor, size by size, so that the
// pairs read side by side in the output.
int main(int argc, char **argv) {
    for (int lines : {300, 3000, 30000}) {
        benchmark::RegisterBenchmark("BM_ConfGet", BM_ConfGet)->Arg(lines);
        benchmark::RegisterBenchmark("BM_ConfGetFloor", BM_ConfGetFloor)->Arg(lines);
    }
    for (int lines : {300, 30000}) {
        benchmark::RegisterBenchmark("BM_ConfSet", BM_ConfSet)->Arg(lines)->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_ConfSetFloor", BM_ConfSetFloor)->Arg(lines)->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
    return qelo::bench::run_registered_benchmarks(argc, argv);
}
