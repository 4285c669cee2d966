// Byte-level facts of the ZIP format: signatures, record sizes, field offsets, methods and flags.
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
// The end record's 16-bit entry count of an archive whose real count is in
// its ZIP64 end record.
inline constexpr uint16_t kSaturatedCount = 0xFFFF;

// Where the fields read back sit, from the start of their record.
inline constexpr uint64_t kLocalNameLengthAt = 26;
inline constexpr uint64_t kLocalExtraLengthAt = 28;
inline constexpr uint64_t kCentralVersionNeededAt = 6;
inline constexpr uint64_t kCentralFlagsAt = 8;
inline constexpr uint64_t kCentralMethodAt = 10;
inline constexpr uint64_t kCentralTimeAt = 12;
inline constexpr uint64_t kCentralDateAt = 14;
inline constexpr uint64_t kCentralCrcAt = 16;
inline constexpr uint64_t kCentralCompressedSizeAt = 20;
inline constexpr uint64_t kCentralUncompressedSizeAt = 24;
inline constexpr uint64_t kCentralNameLengthAt = 28;
inline constexpr uint64_t kCentralExtraLengthAt = 30;
inline constexpr uint64_t kCentralCommentLengthAt = 32;
inline constexpr uint64_t kCentralLocalOffsetAt = 42;
inline constexpr uint64_t kEndEntryCountAt = 10;
inline constexpr uint64_t kEndDirectorySizeAt = 12;
inline constexpr uint64_t kEndDirectoryOffsetAt = 16;
inline constexpr uint64_t kEndCommentLengthAt = 20;
inline constexpr uint64_t kZip64LocatorRecordAt = 8;
inline constexpr uint64_t kZip64EndEntryCountAt = 32;
inline constexpr uint64_t kZip64EndDirectorySizeAt = 40;
inline constexpr uint64_t kZip64EndDirectoryOffsetAt = 48;

// "Version needed to extract" (and "made by"): 2.0, or 4.5 for ZIP64.
inline constexpr uint16_t kVersionClassic = 20;
inline constexpr uint16_t kVersionZip64 = 45;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
// General purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
// CRC and sizes follow the data in a data descriptor.
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
// The name is UTF-8.
inline constexpr uint16_t kFlagUtf8Name = 0x0800;

// The ZIP64 extended information extra field, and the 32-bit value that says
// the real one is in it.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
// Every extra field starts with its 16-bit id and 16-bit data size.
inline constexpr uint64_t kExtraFieldHeaderBytes = 4;
inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

}  // namespace ovelund_3mf::detail
