#pragma once

// The samples of a Prometheus text exposition, for the tests of the metrics
// and of a live scrape.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace kestrin::test {

// The samples by name with labels, each with its value as written. Fails the
// running test on a sample whose family no TYPE line declared before it, and
// on a sample given twice.
inline std::map<std::string, std::string> MetricSamples(const std::string& strText) {
    std::map<std::string, std::string> samples;
    std::set<std::string> typed;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("# TYPE ", 0) == 0) {
            typed.insert(strLine.substr(7, strLine.find(' ', 7) - 7));
            continue;
        }
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        const std::size_t nSpace = strLine.rfind(' ');
        const std::string strKey = strLine.substr(0, nSpace);
        std::string strFamily = strKey.substr(0, strKey.find('{'));
        for (const char* pszSuffix : {"_bucket", "_sum", "_count"}) {
            const std::string strSuffix = pszSuffix;
            if (strFamily.size() > strSuffix.size() && strFamily.ends_with(strSuffix) &&
                typed.count(strFamily.substr(0, strFamily.size() - strSuffix.size())) != 0) {
                strFamily.resize(strFamily.size() - strSuffix.size());
            }
        }
        EXPECT_EQ(typed.count(strFamily), 1U) << "no TYPE line before " << strLine;
        EXPECT_EQ(samples.count(strKey), 0U) << "sample twice: " << strLine;
        samples[strKey] = strLine.substr(nSpace + 1);
    }
    return samples;
}

}  // namespace kestrin::test
