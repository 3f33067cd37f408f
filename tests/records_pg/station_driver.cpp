// One station of a line, for the line database tests: calibrates packs on the simulated gauge
// (the whole job, in virtual time), records each into the station's own SQLite file, and
// uploads in the background as a front end does.
//   records_pg_station RECORDS URL STATION JOBS
// Exits 0 when every record reached the line's database, 1 (with the reason) otherwise.
#include <cstdio>
#include <string>

#include "records/recorded_bench.h"
#include "records/line/uploader.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: records_pg_station RECORDS URL STATION JOBS\n");
    return 2;
  }
  const std::string records = argv[1];
  const std::string url = argv[2];
  const std::string station = argv[3];
  const int jobs = std::stoi(argv[4]);
  try {
    std::unique_ptr<kv::records::BackgroundUploader> uploader;
    for (int job = 0; job < jobs; ++job) {
      kv::records::RecordMeta meta = kv::test::TestMeta(station + "-PACK-" + std::to_string(job));
      meta.station = station;
      {
        kv::test::RecordedBench bench(records, kv::Scenario{}, meta);
        bench.Show();
        bench.WholeJob();
        bench.session().Close();
      }
      // Started after the first record so that the file exists; a front end starts it at once.
      if (!uploader) {
        uploader = kv::records::StartBackgroundUpload(
            records, url, [](const std::string& line) { std::fprintf(stderr, "station: %s\n", line.c_str()); });
      }
      uploader->Notify();
    }
    if (uploader && !uploader->Drain(60000)) {
      std::fprintf(stderr, "station %s: records still wait after 60 s\n", station.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station %s: %s\n", station.c_str(), e.what());
    return 1;
  }
  return 0;
}
