// Writes one package of every kind into a directory, for the independent readers.
// check_packages.py knows the same documents and checks what it reads back.
#include "readers/sample_documents.hpp"

int main(int argc, char** argv) {
  return ovelund_3mf::samples::WriteSamplesMain(argc, argv, ovelund_3mf::samples::ReaderSamples,
                                                true);
}
