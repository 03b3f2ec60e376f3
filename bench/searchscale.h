// Finding in the log at scale: a needle found nowhere searched through the
// whole log and every match of a common one counted, each on one core, beside
// `grep -c` over the saved file; the next match from the caret through the
// window's own search; and the window's longest stall while a search runs as
// lines stream in.
#pragma once

#include <QString>

#include <string>

class LogPane;

struct SearchFigures {
    std::string missNeedle;
    double missSeconds = -1;
    double missCpuSeconds = -1; // the thread's own time: what a shared machine cannot inflate
    double missGrepSeconds = -1;
    std::string commonNeedle;
    double commonShare = 0; // of the lines holding it, in the sample it was picked from
    unsigned long long commonCount = 0;
    long long commonGrepLines = -1;
    double countSeconds = -1;
    double countCpuSeconds = -1;
    double countGrepSeconds = -1;
    double nextMs = -1;
    long long nextDistance = -1; // lines from the caret to the match
    double streamingStallMs = -1;
    bool ok = true; // every answer as expected (a miss found nowhere, counts that agree)
};

// `savedPath`, when not empty, is the log saved as text, for grep. Appends
// about `streamLines` more lines for the stall figure.
SearchFigures MeasureSearch(LogPane& pane, long long logLines, const QString& savedPath,
                            long long streamLines);
