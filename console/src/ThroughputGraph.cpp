/*
 * Sums the bytes moved into one bucket per second and paints them as a curve. AddSample feeds the
 * series and asks for a repaint when the clock enters another second; paintEvent then reads the
 * window back through PerSecond. The window ends at the latest sample's time, so the curve moves
 * on only while samples arrive, those of zero bytes included.
 */
#include "ThroughputGraph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "Units.h"

namespace dispens {

namespace {

// Rounds down below zero too, where plain division rounds towards zero: -1 ms gives -1000 / 1000 =
// -1, not 0.
std::int64_t SecondOf(std::int64_t nMs) {
    return nMs >= 0 ? nMs / 1000 : (nMs - 999) / 1000;
}

}  // namespace

void ThroughputSeries::Add(std::int64_t nNowMs, std::uint64_t nBytes) {
    const std::int64_t nSecond = SecondOf(nNowMs);
    if (!m_buckets.empty() && m_buckets.back().nSecond >= nSecond) {
        // A clock that stands still (or a late sample) adds to the latest.
        m_buckets.back().nBytes += nBytes;
    } else {
        m_buckets.push_back({nSecond, nBytes});
    }
    // With 300 seconds and nSecond 1000, buckets up to 699 go and 700, the oldest one PerSecond
    // can still show, stays. The newest bucket is never older than nSecond, so the deque cannot
    // run empty here.
    while (m_buckets.front().nSecond <= nSecond - m_nSeconds - 1) {
        m_buckets.pop_front();
    }
}

std::vector<double> ThroughputSeries::PerSecond(std::int64_t nNowMs) const {
    std::vector<double> values(static_cast<std::size_t>(m_nSeconds), 0.0);
    // values[i] is second nFirst + i; the current second is still filling.
    const std::int64_t nFirst = SecondOf(nNowMs) - m_nSeconds;
    // With 300 seconds and the clock in second 1000, nFirst is 700: bucket 700 lands at index 0
    // and 999 at 299, while 1000 gives 300 and is left out.
    for (const Bucket& bucket : m_buckets) {
        const std::int64_t i = bucket.nSecond - nFirst;
        if (i >= 0 && i < m_nSeconds) {
            values[static_cast<std::size_t>(i)] = static_cast<double>(bucket.nBytes);
        }
    }
    return values;
}

ThroughputGraph::ThroughputGraph(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("throughputGraph"));
    // Qt then does not clear the background, so paintEvent has to fill the whole widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(QStringLiteral("Total throughput of the last five minutes, per second"));
}

void ThroughputGraph::AddSample(std::int64_t nNowMs, std::uint64_t nBytes) {
    m_series.Add(nNowMs, nBytes);
    m_nNowMs = nNowMs;
    // The curve only moves when a second is complete.
    if (SecondOf(nNowMs) != m_nShownSecond) {
        m_nShownSecond = SecondOf(nNowMs);
        update();
    }
}

void ThroughputGraph::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.base());

    const std::vector<double> values = m_series.PerSecond(m_nNowMs);
    const double dPeak = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    const double dLatest = values.empty() ? 0 : values.back();

    // Height of the strip above the plot that holds the two captions.
    const int nText = fontMetrics().height() + 4;
    const QRectF plot = QRectF(rect()).adjusted(4, nText, -4, -4);
    painter.setPen(QPen(pal.mid().color(), 0, Qt::DotLine));
    for (int i = 0; i <= 2; ++i) {
        const double y = plot.top() + plot.height() * i / 2;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    // Guards both divisions below: by the peak and by the number of steps between values.
    if (dPeak > 0 && values.size() > 1) {
        QPainterPath curve(plot.bottomLeft());
        const double dStep = plot.width() / static_cast<double>(values.size() - 1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Scaled to the peak: a second with half the peak's bytes is drawn at half the plot's
            // height.
            curve.lineTo(plot.left() + dStep * static_cast<double>(i),
                         plot.bottom() - plot.height() * values[i] / dPeak);
        }
        // Goes back down to the base line, so that the fill covers just the area under the curve.
        curve.lineTo(plot.bottomRight());
        curve.closeSubpath();
        QColor fill = pal.highlight().color();
        painter.setPen(QPen(fill, 1.5));
        fill.setAlpha(80);
        painter.setBrush(fill);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPath(curve);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    painter.setPen(pal.text().color());
    painter.drawText(QRect(6, 2, width() - 12, nText), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Throughput %1").arg(FormatRate(dLatest)));
    painter.drawText(QRect(6, 2, width() - 12, nText), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("peak %1 · last %2 min")
                         .arg(FormatRate(dPeak))
                         .arg(m_series.Seconds() / 60));
}

}  // namespace dispens
