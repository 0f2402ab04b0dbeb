// model_exchange_dump MODEL OUT: writes the scene stream the model reader sends for MODEL
// (read in this process, without limits): seeds for the fuzzer of the stream's decoding.
#include <cstdio>
#include <fstream>

#include "model_reader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: model_exchange_dump MODEL OUT\n");
        return 2;
    }
    std::vector<std::uint8_t> stream;
    carousel::frames::read_model_to_stream(argv[1], stream, [](std::vector<std::uint8_t>&) {});
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
    return out ? 0 : 1;
}
