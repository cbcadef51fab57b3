// Random request trees and request settings drawn from each model's own
// vocabulary, with the malformed shapes a framework may hand over. The choices
// come from a Source: a seeded generator (the same number always gives the
// same case) or a byte string (the fuzz targets).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "yfw_sim.hpp"

namespace robust {

// What one case runs: the tree and the request settings.
struct Case {
    yfwsim::Model model;
    yfwsim::Tree tree;
    uint32_t type = 0;
    uint32_t scope = 0;
    std::vector<std::pair<uint32_t, uint32_t>> options; // (byte offset in yfw_request, value)
    bool lstrace = false;
    int debug = -1;

    std::string describe() const; // request header and tree text, enough to rebuild the case by hand
};

// Where the generator's choices come from.
class Source {
public:
    virtual ~Source() = default;
    virtual uint32_t below(uint32_t n) = 0; // 0 .. n-1 (0 when n is 0)
    virtual bool chance(double p) = 0;
    // The gate of a junk shape; a chance like any other but where a recording keeps the plain shape.
    virtual bool extra(double p) { return chance(p); }
    virtual void permute(std::vector<uint32_t> &order) = 0; // reorders order in place
};

// Choices of a seeded Mersenne twister.
class SeededSource : public Source {
public:
    explicit SeededSource(uint32_t seed) : rng_(seed) {}
    uint32_t below(uint32_t n) override;
    bool chance(double p) override;
    void permute(std::vector<uint32_t> &order) override;

private:
    std::mt19937 rng_;
};

// Choices read from bytes: below() takes as many bytes as n needs, chance() one
// byte (high bytes say yes). Past the end every answer is 0 / no, so a short
// input gives a small tree.
class ByteSource : public Source {
public:
    ByteSource(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint32_t below(uint32_t n) override;
    bool chance(double p) override;
    void permute(std::vector<uint32_t> &order) override; // Fisher-Yates over below()

private:
    uint8_t next() { return p_ < end_ ? *p_++ : 0; }
    const uint8_t *p_;
    const uint8_t *end_;
};

// Answers another source's choices and writes the bytes that make a ByteSource
// answer the same: the byte form of a generated case. With plain_extras every
// junk gate is answered no without asking the inner source, so a junk-shaped
// recording of a seeded source gives the plain case of that seed.
class RecordingSource : public Source {
public:
    explicit RecordingSource(Source &inner, bool plain_extras = false) : inner_(inner), plain_(plain_extras) {}
    uint32_t below(uint32_t n) override;
    bool chance(double p) override;
    bool extra(double p) override;
    void permute(std::vector<uint32_t> &order) override;
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    void put(uint32_t n, uint32_t v);
    Source &inner_;
    bool plain_;
    std::vector<uint8_t> bytes_;
};

struct CaseShape {
    bool strict_edits = false; // only the edit types that require every key with its value (1, 8, 15)
    bool junk = false;         // also free text, foreign tags, any operation and type, deeper chains
};

// The case with this number for a model; the same number always gives the same case.
Case make_case(yfwsim::Model m, uint32_t number, bool strict_edits = false);
// A case whose every choice comes from src.
Case make_case(yfwsim::Model m, Source &src, CaseShape shape = {});

// Every tag of a model's schema (each once), for dictionaries.
std::vector<std::string> schema_tags(yfwsim::Model m);

// Sets the request record's option field at a byte offset (masked to its width).
void set_option(yfw_request &rq, uint32_t offset, uint32_t value);

} // namespace robust
