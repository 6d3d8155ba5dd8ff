// Vehicle values as a DVR on the road would log them, one record per frame slot.
#include <cmath>
#include <cstdio>

#include "internal.h"

namespace dvrgen::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Splits a count of tenths into whole and tenth parts. The whole part goes in the low 12 bits of
// raw and the tenth in bits 12 and up: 1234 gives whole 123, tenth 4, raw 0x407B and value 123.4.
TenthsRecord Tenths(int tenths) {
    TenthsRecord r;
    int whole = tenths / 10, tenth = tenths % 10;
    r.raw = static_cast<uint16_t>((whole & 0xFFF) | (tenth << 12));
    r.value = whole + tenth / 10.0;
    return r;
}

// Tyre counts other than 4, 6, 8, 10 and 12 leave all three codes at zero. Only 12 sets trailer
// codes, giving head 2, trailer1 1, trailer2 2.
void TyreLayout(int tyres, int* head, int* t1, int* t2) {
    *head = *t1 = *t2 = 0;
    switch (tyres) {
        case 4: *head = 1; break;
        case 6: *head = 2; break;
        case 8: *head = 4; break;
        case 10: *head = 6; break;
        case 12: *head = 2; *t1 = 1; *t2 = 2; break;  // 6 + 2 + 4
        default: break;
    }
}

// Bit 0x04 gates every other bit. After it, the first of 0x10, 0x20, 0x40 and 0x02 that is set
// decides the state. The six kStatus bytes map to states 0 to 5 in turn: 0x00 gives 0, 0x14 gives
// 2, 0x06 gives 5.
int TyreState(uint8_t b) {
    if (!(b & 0x04)) return 0;
    if (b & 0x10) return 2;
    if (b & 0x20) return 3;
    if (b & 0x40) return 4;
    if (b & 0x02) return 5;
    return 1;
}

}  // namespace

// Record index n = g * records + r, so values keep running on from one block to the next instead
// of restarting. The alarm byte has one bit set only when g % 3 == 1, and the relay byte only when
// g % 4 == 2.
VehicleBlock MakeVehicle(const Recipe& s, int g, int records) {
    VehicleBlock vb;
    vb.groups = s.vehicleGroups;
    // With no tyres the tyre group bit is cleared, so neither the block nor its bytes carry an
    // empty tyre group.
    if (s.tyres == 0) vb.groups &= static_cast<uint8_t>(~0x10);
    std::string car = s.carId.substr(0, 14);
    car.resize(14, '\0');
    const uint8_t alarms = (g % 3 == 1) ? static_cast<uint8_t>(1u << ((g / 3) % 8)) : 0;
    const uint8_t relays = (g % 4 == 2) ? static_cast<uint8_t>(1u << ((g / 4) % 4)) : 0;
    for (int r = 0; r < records; ++r) {
        const long long n = static_cast<long long>(g) * records + r;
        // Temperature cycles through -10..49, and every status record of the block shares the same
        // alarm and relay bytes.
        if (vb.groups & 0x01) vb.status.push_back({car, static_cast<int>(-10 + n % 60), alarms, relays});
        if (vb.groups & 0x02) vb.speed.push_back(Tenths(static_cast<int>((n * 7) % 1200)));
        if (vb.groups & 0x04) {
            long long lat = 13531234 + n * 157;  // 22deg 33.1234' N, 1/10000 minutes
            long long lon = 68456789 + n * 211;  // 114deg 05.6789' E
            char la[16], lo[16], al[16];
            // lat and lon count ten-thousandths of a minute, 600000 per degree. At n = 0, 13531234
            // gives degree 22, minute 33 and fraction 1234, printed as "2233.1234N" (10 chars, as
            // VehicleBytes writes). Degrees wrap at 90 and 180.
            std::snprintf(la, sizeof la, "%02d%02d.%04dN", static_cast<int>(lat / 600000 % 90),
                          static_cast<int>(lat % 600000 / 10000), static_cast<int>(lat % 10000));
            std::snprintf(lo, sizeof lo, "%03d%02d.%04dE", static_cast<int>(lon / 600000 % 180),
                          static_cast<int>(lon % 600000 / 10000), static_cast<int>(lon % 10000));
            // Altitude runs 40.0..89.5 m in 0.5 steps, right-aligned to exactly 7 characters.
            std::snprintf(al, sizeof al, "%7.1f", 40.0 + (n % 100) * 0.5);
            vb.gps.push_back({la, lo, al});
        }
        if (vb.groups & 0x08) {
            GSensorRecord gs;
            // x and y trace a circle of radius 60 every 40 records. z swings 20 around -64 every
            // 13 records, so every value fits a signed byte.
            gs.x = static_cast<int>(std::lround(60 * std::sin(2 * kPi * (n % 40) / 40.0)));
            gs.y = static_cast<int>(std::lround(60 * std::cos(2 * kPi * (n % 40) / 40.0)));
            gs.z = static_cast<int>(std::lround(-64 + 20 * std::sin(2 * kPi * (n % 13) / 13.0)));
            vb.gsensor.push_back(gs);
        }
        // Voltage runs 12.0..14.9 through the same tenths packing as speed.
        if (vb.groups & 0x80) vb.voltage.push_back(Tenths(static_cast<int>(120 + n % 30)));
    }
    if (vb.groups & 0x10) {
        TyreGroup& t = vb.tyres;
        t.recordCount = records;
        TyreLayout(s.tyres, &t.headCode, &t.trailer1Code, &t.trailer2Code);
        // Indexing by (k + g) % 6 rotates the six status bytes over tyres and groups. With at
        // least six tyres, each state appears in every group.
        static const uint8_t kStatus[6] = {0x00, 0x04, 0x14, 0x24, 0x44, 0x06};
        for (int k = 0; k < s.tyres; ++k) {
            TyreEntry e;
            e.number = k + 1;
            e.status = kStatus[(k + g) % 6];
            e.state = TyreState(e.status);
            // Only the last tyre of odd groups goes negative, to -5..-44. tempByte stores a
            // negative t as 205 - t: -5 becomes 210 and -44 becomes 249. Other tyres get 25 + k +
            // g % 10.
            e.temperature = (k == s.tyres - 1 && g % 2 == 1) ? -5 - (g % 40) : 25 + k + g % 10;
            e.tempByte = static_cast<uint8_t>(e.temperature >= 0 ? e.temperature : 205 - e.temperature);
            e.pressure = 90 + 5 * k + g % 7;
            t.entries.push_back(e);
        }
        // Bits 0..2 mark head, trailer 1 and trailer 2 as present, and bits 3..5 flag the matching
        // unit. link[k] is 0 when absent, 1 when present and 2 when flagged. Bit 4 is set only
        // with trailer 1 present, and bit 5 is never set here.
        uint8_t link = 0x01;
        if (t.trailer1Code) link |= 0x02;
        if (t.trailer2Code) link |= 0x04;
        if (g % 5 == 4) link |= 0x08;
        if (t.trailer1Code && g % 7 == 3) link |= 0x10;
        t.linkByte = link;
        for (int k = 0; k < 3; ++k) t.link[k] = !(link & (1 << k)) ? 0 : (link & (1 << (k + 3))) ? 2 : 1;
    }
    return vb;
}

// Writes a 4-byte header (groups, two zeros, 0x5A), then each enabled group in bit order. Every
// group except the tyre group starts with an id byte and a U16 count.
std::vector<uint8_t> VehicleBytes(const VehicleBlock& vb) {
    std::vector<uint8_t> out;
    LeWriter w(out);
    w.U8(vb.groups);
    w.U8(0);
    w.U8(0);
    w.U8(0x5A);
    auto sub = [&](int group, size_t count) {
        w.U8(static_cast<uint32_t>(group));
        w.U16(static_cast<uint32_t>(count));
    };
    if (vb.groups & 0x01) {
        sub(0, vb.status.size());
        for (const auto& r : vb.status) {
            w.Text(r.carId, 14);
            // Temperature is written as a two's-complement byte, so -10 becomes 0xF6.
            w.U8(static_cast<uint8_t>(static_cast<int8_t>(r.temperature)));
            w.U8(r.alarms);
            w.U8(r.relays);
            w.U8(0);
        }
    }
    if (vb.groups & 0x02) {
        sub(1, vb.speed.size());
        for (const auto& r : vb.speed) w.U16(r.raw);
    }
    if (vb.groups & 0x04) {
        // Each GPS record takes 1 + 10 + 11 + 7 + 5 = 34 bytes. The fixed widths match the strings
        // MakeVehicle formats.
        sub(2, vb.gps.size());
        for (const auto& r : vb.gps) {
            w.U8(0x41);  // fix flag byte, not interpreted
            w.Text(r.lat, 10);
            w.Text(r.lon, 11);
            w.Text(r.alt, 7);
            w.Zeros(5);
        }
    }
    if (vb.groups & 0x08) {
        sub(3, vb.gsensor.size());
        for (const auto& r : vb.gsensor) {
            w.U8(static_cast<uint8_t>(static_cast<int8_t>(r.x)));
            w.U8(static_cast<uint8_t>(static_cast<int8_t>(r.y)));
            w.U8(static_cast<uint8_t>(static_cast<int8_t>(r.z)));
        }
    }
    if (vb.groups & 0x10) {
        const TyreGroup& t = vb.tyres;
        // The tyre group has its own header: id 4, a U16 record count and a U8 entry count. Four
        // bytes per tyre follow, then the three layout codes and the link byte.
        w.U8(4);
        w.U16(static_cast<uint32_t>(t.recordCount));
        w.U8(static_cast<uint32_t>(t.entries.size()));
        for (const auto& e : t.entries) {
            w.U8(static_cast<uint32_t>(e.number));
            w.U8(e.status);
            w.U8(e.tempByte);
            w.U8(static_cast<uint32_t>(e.pressure));
        }
        w.U8(static_cast<uint32_t>(t.headCode));
        w.U8(static_cast<uint32_t>(t.trailer1Code));
        w.U8(static_cast<uint32_t>(t.trailer2Code));
        w.U8(t.linkByte);
    }
    // Groups 0x20 and 0x40 get fixed filler bytes under a count of 1, since MakeVehicle stores no
    // data for them.
    if (vb.groups & 0x20) {
        sub(5, 1);
        w.U8(0xA5);
        w.U8(0x5A);
    }
    if (vb.groups & 0x40) {
        sub(6, 1);
        w.U8(0xC3);
    }
    if (vb.groups & 0x80) {
        sub(7, vb.voltage.size());
        for (const auto& r : vb.voltage) w.U16(r.raw);
    }
    return out;
}

}  // namespace dvrgen::detail
