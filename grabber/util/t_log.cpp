/*
 * Opens and closes the log file anew for every line, so no handle is held between calls.
 */
#include "grabber/util/t_log.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "grabber/util/xhlp_sys.h"

namespace ulxgrab {

void LogAdd(TLog& log, const std::string& line) {
    if (!log.Enabled) return;
    if (log.FileName.empty()) {
        ShowGrabberMessage(line, platform::ui::Icon::Information);
        return;
    }
    std::FILE* file = std::fopen(log.FileName.c_str(), "a");
    if (!file) throw std::system_error(errno, std::generic_category(), log.FileName);
    const bool written = std::fputs(line.c_str(), file) >= 0 && std::fputc('\n', file) != EOF;
    // Saved before fclose, which may overwrite errno.
    const int error = errno;
    // Buffered text may reach the disk only here, so a failed close counts as a failed write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw std::system_error(error, std::generic_category(), log.FileName);
    log.LastLine = line;
}

}  // namespace ulxgrab
