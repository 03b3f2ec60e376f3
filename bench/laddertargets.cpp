#include "laddertargets.h"

#include "collector/collectorcontrol.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"
#include "report/log.h"
#include "windowdriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class WindowTarget : public LadderTarget {
public:
    WindowTarget(int port, const QString& settingsDir)
        : form_(QDir(settingsDir).filePath(QStringLiteral("bench-settings.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; }) {
        form_.show();
        form_.ComboBox1->setCurrentIndex(1);
        form_.JvSpinEdit1->setValue(port);
        form_.CheckBox2->setChecked(true); // flow view
    }
    void Start() override { SetListening(form_, true); }
    void Stop() override { SetListening(form_, false); }
    long long Lines() const override { return LogLinesBelowHeader(form_); }

private:
    TForm1 form_;
};

// Keeps no text, only the number of lines.
class CountingLog : public Log {
public:
    void Clear() override { lines_ = 0; }
    void AppendLines(std::string_view lines) override {
        lines_ += std::count(lines.begin(), lines.end(), '\n');
    }
    long long Lines() const { return lines_; }

private:
    long long lines_ = 0;
};

class CollectorTarget : public LadderTarget {
public:
    explicit CollectorTarget(int port) : port_(port), collector_(log_) {}
    void Start() override { collector_.Start("127.0.0.1", port_, ReportView::Flow); }
    void Stop() override { collector_.Stop(); }
    long long Lines() const override { return std::max(0LL, log_.Lines() - 1); }

private:
    int port_;
    CountingLog log_;
    CollectorControl collector_;
};

} // namespace

std::unique_ptr<LadderTarget> MakeWindowTarget(int port, const QString& settingsDir) {
    return std::make_unique<WindowTarget>(port, settingsDir);
}

std::unique_ptr<LadderTarget> MakeCollectorTarget(int port) {
    return std::make_unique<CollectorTarget>(port);
}
