#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace nerio {

// The desktop's open and save dialogs. Each call shows its dialog without blocking and returns
// at once; several dialogs may be open at the same time.
class FileDialogs {
public:
    enum class Filter {
        AnyFile, // any existing file (never a folder)
        Images,  // existing picture files only
    };

    // Receives the chosen file's absolute path, or nothing when the dialog was cancelled. Runs
    // once, on the GUI thread, after the call that showed the dialog has returned; it never
    // runs when the dialogs object is destroyed before the user answers.
    using Answer = std::function<void(std::optional<QString> path)>;

    virtual ~FileDialogs() = default;

    // Asks for one existing file to read.
    virtual void chooseFileToOpen(Filter filter, Answer answer) = 0;

    // Asks where to save a file, proposing `proposedName` in the dialog's folder. The name is
    // used as given: pass one made safe with safeFileName(). Replacing an existing file is
    // confirmed by the dialog.
    virtual void chooseFileToSave(const QString& proposedName, Answer answer) = 0;
};

} // namespace nerio
