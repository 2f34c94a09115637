#pragma once
// What the command line prints and how it answers the program's questions, shared by its commands.
#include "common/Prompter.h"
#include <QString>
#include <QTextStream>
#include <optional>
#include <vector>

namespace cli {

inline QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}
inline QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

inline const QString kResumeQuestion = QStringLiteral("上次发送过程未完成");

// Prints what the program says and answers its questions from the options.
class ConsolePrompter : public Prompter {
public:
    struct Rule {
        QString startsWith;
        Answer answer;
    };
    std::vector<Rule> rules;
    int unanswered = 0;
    // The question whether to continue an unfinished send; unset, it goes unanswered.
    std::optional<Answer> resumeAnswer;
    bool resumeAsked = false;

    void information(const QString &text, const QString &) override
    {
        out() << text << Qt::endl;
        last = text;
    }
    Answer question(const QString &text, Buttons buttons, const QString &) override
    {
        std::optional<Answer> a;
        if (text.startsWith(kResumeQuestion)) {
            resumeAsked = true;
            a = resumeAnswer;
        }
        for (const Rule &r : rules)
            if (!a && text.startsWith(r.startsWith))
                a = r.answer;
        if (a) {
            out() << text << " → "
                  << (*a == Answer::Yes  ? "是"
                      : *a == Answer::No ? "否"
                                         : "取消")
                  << Qt::endl;
            return *a;
        }
        ++unanswered;
        err() << "无法回答的问题（请用选项指定）：" << text << Qt::endl;
        return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
    std::optional<QString> input(const QString &, const QString &prompt, const QString &, bool) override
    {
        ++unanswered;
        err() << "无法回答的输入：" << prompt << Qt::endl;
        return std::nullopt;
    }
    void notify(const QString &, const QString &text) override { out() << text << Qt::endl; }
    QString last;
};

} // namespace cli
