// pam_wrapper and its pam_matrix module: a PAM service "kelvo" of the test's own and a password
// database that knows the user running the test by one password. A program started with the
// environment it gives asks that service instead of the system's PAM.
#pragma once

#include "testing.h"

#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

constexpr const char* PAM_SECRET = "c0rrect horse";

class PamWrapper {
public:
    // Writes the service and the database into the scratch folder. False, with the reason, when
    // pam_wrapper is not installed or cannot run in this build.
    bool Prepare(const ScratchDir& scratch, std::string* why)
    {
#if defined(__SANITIZE_ADDRESS__)
        *why = "pam_wrapper loads libpam with RTLD_DEEPBIND, which the address sanitizer cannot run";
        return false;
#endif
        static const char* const DIRS[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"};
        std::string moduleDir;
        for (const char* dir : DIRS) {
            struct stat st;
            std::string lib = std::string(dir) + "/libpam_wrapper.so";
            std::string module = std::string(dir) + "/pam_wrapper/pam_matrix.so";
            if (stat(lib.c_str(), &st) == 0 && stat(module.c_str(), &st) == 0) {
                library_ = lib;
                moduleDir = std::string(dir) + "/pam_wrapper";
                break;
            }
        }
        if (library_.empty()) {
            *why = "pam_wrapper (libpam-wrapper) is not installed";
            return false;
        }
        struct passwd* p = getpwuid(getuid());
        if (!p || !p->pw_name) {
            *why = "the user running the test has no name";
            return false;
        }
        std::string passdb = scratch / "passdb";
        services_ = scratch / "services";
        std::string module = moduleDir + "/pam_matrix.so passdb=" + passdb;
        if (!WriteFile(passdb, std::string(p->pw_name) + ":" + PAM_SECRET + ":kelvo\n") || !MakeDir(services_) ||
            !WriteFile(services_ + "/kelvo", "auth required " + module + "\naccount required " + module + "\n")) {
            *why = "the scratch folder cannot be written";
            return false;
        }
        return true;
    }

    // The variables that put the wrapper in front of a program, as `env` arguments.
    std::string Environment() const
    {
        return "LD_PRELOAD=" + library_ + " PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=" + services_;
    }

private:
    std::string library_;
    std::string services_;
};

inline std::string SelfPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// Runs this test program again under the wrapper with only the disabled tests the filter names
// and the extra variables; true when every one of them passed, the output otherwise in out.
inline bool RunDisabledTestsUnderPam(const PamWrapper& pam, const std::string& filter, const std::string& variables,
                                     int count, std::string* out)
{
    CommandResult r = RunCommand("env " + pam.Environment() + " " + variables + " '" + SelfPath() +
                                 "' --gtest_also_run_disabled_tests --gtest_filter='" + filter + "' 2>&1");
    *out = r.output;
    return r.status == 0 && r.output.find("[  PASSED  ] " + std::to_string(count) + " test") != std::string::npos;
}

} // namespace testing_support
