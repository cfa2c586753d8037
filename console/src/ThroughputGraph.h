#pragma once

#include <QWidget>
#include <cstdint>
#include <deque>
#include <vector>

namespace dispens {

// The bytes moved in each whole second of the last few minutes.
class ThroughputSeries {
  public:
    explicit ThroughputSeries(int nSeconds = 300) : m_nSeconds(nSeconds) {}

    int Seconds() const { return m_nSeconds; }
    // nBytes were moved up to nNowMs (a monotonic clock in milliseconds).
    void Add(std::int64_t nNowMs, std::uint64_t nBytes);
    // Bytes per second of each of the last Seconds() whole seconds before
    // the one nNowMs is in, oldest first; a second without data is 0.
    std::vector<double> PerSecond(std::int64_t nNowMs) const;

  private:
    struct Bucket {
        std::int64_t nSecond;
        std::uint64_t nBytes;
    };
    int m_nSeconds;
    std::deque<Bucket> m_buckets;  // oldest first, one per second with data
};

// The total throughput of the last five minutes as a filled curve, with the
// latest and the peak second written above it.
class ThroughputGraph : public QWidget {
    Q_OBJECT

  public:
    explicit ThroughputGraph(QWidget* parent = nullptr);

    const ThroughputSeries& Series() const { return m_series; }
    // The clock of the latest sample.
    std::int64_t LatestMs() const { return m_nNowMs; }
    // Called on each refresh of the transfers; repaints once a second.
    void AddSample(std::int64_t nNowMs, std::uint64_t nBytes);

    QSize sizeHint() const override { return {400, 90}; }
    QSize minimumSizeHint() const override { return {120, 60}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ThroughputSeries m_series;
    std::int64_t m_nNowMs = 0;
    std::int64_t m_nShownSecond = -1;
};

}  // namespace dispens
