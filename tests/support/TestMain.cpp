// Test entry: a QApplication on the offscreen platform unless a test run
// asks for another (Xvfb sets QT_QPA_PLATFORM=xcb).
#include <QApplication>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // --sound-server=pipewire|pulseaudio picks the private server of the
    // tests that need one; ctest passes it to run the same tests on each.
    constexpr const char *kServerOption = "--sound-server=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kServerOption, std::strlen(kServerOption)) == 0)
            setenv("TOMBRELLO_SOUND_SERVER", argv[i] + std::strlen(kServerOption), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // ctest's ENVIRONMENT keeps only the first of several values given
    // through gtest_discover_tests, so the rest is set here.
    setenv("TOMBRELLO_MODULE_PATH", TOMBRELLO_BUILD_DIR "/modules", 0);
    setenv("GST_REGISTRY", TOMBRELLO_BUILD_DIR "/gst-registry.bin", 0);
    // A failing take's output then tells how late its first audio came and
    // how long its stream ran (the programs the tests start inherit it).
    setenv("QT_LOGGING_RULES", "tombrello.graph.debug=true", 0);
    gst_init(&argc, &argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
