#pragma once
#include <QString>
#include <functional>

class Prompter;

// The help document ("帮助"): the user guide shipped with the program, put into the home folder
// and handed to the desktop's program for it.
class HelpDocument {
public:
    // Opens a file with the desktop's default program; false when that fails.
    using Opener = std::function<bool(const QString &path)>;

    explicit HelpDocument(Opener opener) : m_opener(std::move(opener)) {}

    // Home folder + product name + "使用说明.html".
    static QString path(const QString &productName);
    // Writes the shipped guide there when it is missing or differs; the path, or empty on failure.
    static QString install(const QString &productName);
    // Installs and opens the guide; "打开文档失败" when either fails.
    bool open(Prompter &prompter, const QString &productName) const;

private:
    Opener m_opener;
};
