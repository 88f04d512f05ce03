/*
 * Builds the Prometheus text exposition. Families are declared first with a type and help text.
 * `add` appends sample lines to a declared family's buffer and silently drops samples for
 * undeclared families. `text` emits each family's HELP and TYPE lines, then its samples, in
 * declaration order. DurationHistogram counts observations into fixed buckets and writes them
 * through `add` as cumulative `_bucket`, `_sum` and `_count` lines.
 */
#include "PrometheusText.h"

#include <QLocale>

#include <cmath>

namespace {

const char* typeName(PrometheusText::Type type)
{
    switch (type) {
    case PrometheusText::Type::Counter:
        return "counter";
    case PrometheusText::Type::Gauge:
        return "gauge";
    case PrometheusText::Type::Histogram:
        return "histogram";
    }
    return "untyped";
}

}  // namespace

PrometheusText::Family* PrometheusText::find(const QByteArray& name)
{
    for (Family& f : families_)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Declaring a name twice keeps the first type and help.
void PrometheusText::declare(const QByteArray& name, Type type, const QString& help)
{
    if (!find(name))
        families_.push_back(Family{name, type, help, {}});
}

// Labels are written in the order given. For example, family "x" with `{stand: "A"}` and value 3
// gives `x{stand="A"} 3`.
void PrometheusText::add(const QByteArray& family, const MetricLabels& labels, double v, const QByteArray& suffix)
{
    Family* f = find(family);
    if (!f)
        return;
    QByteArray& s = f->samples;
    s += family + suffix;
    if (!labels.empty()) {
        s += '{';
        bool first = true;
        for (const auto& [name, text] : labels) {
            if (!first)
                s += ',';
            first = false;
            s += name + "=\"" + labelValue(text) + '"';
        }
        s += '}';
    }
    s += ' ' + value(v) + '\n';
}

QByteArray PrometheusText::text() const
{
    QByteArray out;
    for (const Family& f : families_) {
        out += "# HELP " + f.name + ' ' + helpText(f.help) + '\n';
        out += "# TYPE " + f.name + ' ' + typeName(f.type) + '\n';
        out += f.samples;
    }
    return out;
}

// Escapes backslash, double quote and newline inside label values. Help text escapes only
// backslash and newline.
QByteArray PrometheusText::labelValue(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray PrometheusText::helpText(const QString& help)
{
    const QByteArray utf8 = help.toUtf8();
    QByteArray out;
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray PrometheusText::value(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    // Whole numbers below 1e15 are printed without a fraction, so 3.0 becomes "3". Other values
    // use the shortest round-tripping form, so 0.25 becomes "0.25".
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QByteArray::number(static_cast<long long>(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest).toLatin1();
}

// Eleven bounds give twelve counts. The last count is for anything above 10 seconds, which is the
// `+Inf` bucket.
DurationHistogram::DurationHistogram()
    : bounds_{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}, counts_(bounds_.size() + 1, 0)
{
}

void DurationHistogram::observe(double seconds)
{
    if (!(seconds >= 0))
        seconds = 0;  // a clock that went back, or NaN: the fastest bucket rather than none
    size_t i = 0;
    // Finds the first bound not below the value, so a bound is inclusive: 0.005 lands in the first
    // bucket and 0.3 lands in the one bounded by 0.5.
    while (i < bounds_.size() && seconds > bounds_[i])
        ++i;
    ++counts_[i];
    sum_ += seconds;
    ++count_;
}

void DurationHistogram::write(PrometheusText& out, const QByteArray& family, const MetricLabels& labels) const
{
    // Each `le` line counts every observation at or below its bound, so the `+Inf` line equals
    // `count_`. The bound text comes from `value`, so 1 is written as "1".
    long long cumulative = 0;
    for (size_t i = 0; i <= bounds_.size(); ++i) {
        cumulative += counts_[i];
        MetricLabels withBound = labels;
        withBound.emplace_back("le", i < bounds_.size() ? QString::fromLatin1(PrometheusText::value(bounds_[i]))
                                                         : QStringLiteral("+Inf"));
        out.add(family, withBound, double(cumulative), "_bucket");
    }
    out.add(family, labels, sum_, "_sum");
    out.add(family, labels, double(count_), "_count");
}
