// RecentResponses: the response files the user loaded last (at most eight,
// the newest first), kept for the next session in the user's configuration
// folder ($XDG_CONFIG_HOME/zorvan/recent-responses, or ~/.config/...): one
// path a line. The panel's own browser lists them first and starts in the
// folder of the newest; the desktop's chooser starts there too. Without a
// recent file the start is the XDG music folder (user-dirs.dirs), then home.
// A file that cannot be read reads as empty; one that cannot be written
// changes nothing else (the loads are not worse for it).
// Threads: one thread per object; file I/O, so never the audio thread (the
// effect's loader writes after a load; the panel reads on its browser's
// thread).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class RecentResponses
{
public:
    static constexpr size_t maxFiles = 8;
    static constexpr size_t maxFileBytes = 65536; // a longer file is not read

    // The user's file, from the environment (empty without a home).
    static std::string userFile();

    explicit RecentResponses (std::string file);

    void read();        // replaces the list with the file's
    bool write() const; // a temporary file renamed over it; false when it could not

    // Puts path first (a path already listed moves there), at most maxFiles.
    void add (const std::string& path);
    const std::vector<std::string>& files() const { return paths; }

    // The folder to start a choice in: the newest file's folder while it
    // exists, else the XDG music folder, else home (with a final '/').
    std::string startFolder() const;

private:
    std::string file;
    std::vector<std::string> paths;
};
