#pragma once
// Prometheus's text exposition format (0.0.4): what /metrics answers. Samples
// are kept per family, so each family is written once with its HELP and TYPE
// lines whatever order the samples came in, as the format asks.
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// Label names are ours ([a-zA-Z_][a-zA-Z0-9_]*); values are any text.
using MetricLabels = std::vector<std::pair<QByteArray, QString>>;

class PrometheusText {
public:
    enum class Type { Counter, Gauge, Histogram };
    // A family of samples; declaring it again keeps the first.
    void declare(const QByteArray& name, Type type, const QString& help);
    // A sample of a declared family; suffix names a histogram's series
    // ("_bucket", "_sum", "_count"). A family not declared takes nothing.
    void add(const QByteArray& family, const MetricLabels& labels, double value, const QByteArray& suffix = {});
    QByteArray text() const;

    // A label's value between its quotes: backslash, double quote and line
    // feed escaped, nothing else.
    static QByteArray labelValue(const QString& value);
    // HELP text: backslash and line feed escaped.
    static QByteArray helpText(const QString& help);
    // Whole numbers without a point, NaN and the infinities as the format
    // spells them, others in the shortest form that reads back the same.
    static QByteArray value(double v);

private:
    struct Family {
        QByteArray name;
        Type type;
        QString help;
        QByteArray samples;
    };
    Family* find(const QByteArray& name);
    std::vector<Family> families_;
};

// A histogram of durations with fixed upper bounds (seconds), cumulative as
// Prometheus reads it.
class DurationHistogram {
public:
    // Prometheus's own default bounds, from 5 ms to 10 s.
    DurationHistogram();
    void observe(double seconds);
    void write(PrometheusText& out, const QByteArray& family, const MetricLabels& labels) const;

private:
    std::vector<double> bounds_;
    std::vector<long long> counts_;  // per bound, not cumulative; the last: above every bound
    double sum_ = 0;
    long long count_ = 0;
};
