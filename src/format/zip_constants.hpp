// Byte-level facts of the ZIP format shared by the package writer and the detector's reader.
#pragma once

#include <cstdint>

namespace ovelund_3mf::detail {

// Record signatures.
inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;

// Fixed sizes of the records, before their variable-length fields.
inline constexpr uint64_t kLocalHeaderBytes = 30;
inline constexpr uint64_t kCentralHeaderBytes = 46;
inline constexpr uint64_t kEndRecordBytes = 22;
inline constexpr uint64_t kZip64EndRecordBytes = 56;
inline constexpr uint64_t kZip64LocatorBytes = 20;
// The end record's comment length field is 16 bits.
inline constexpr uint64_t kLongestComment = 0xFFFF;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
// General purpose flag bit 3: CRC and sizes follow the data in a data descriptor.
inline constexpr uint16_t kFlagDataDescriptor = 8;

// The ZIP64 extended information extra field, and the 32-bit value that says
// the real one is in it.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

}  // namespace ovelund_3mf::detail
