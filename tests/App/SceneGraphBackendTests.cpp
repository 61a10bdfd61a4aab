#include <gtest/gtest.h>

#include "App/SceneGraphBackend.h"

using namespace ulvano;

namespace {

struct Case {
    const char* name;
    QString renderer;
    bool software;
};

class SceneGraphChoice : public ::testing::TestWithParam<Case> {};

// The software renderer where OpenGL draws on the processor or does not start at all; OpenGL
// where a GPU draws it.
TEST_P(SceneGraphChoice, SoftwareWhereOpenGLIsNoneOrDrawnByTheProcessor) {
    EXPECT_EQ(SceneGraphBackend::needsSoftwareRenderer(GetParam().renderer), GetParam().software);
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, SceneGraphChoice,
    ::testing::Values(Case{"NoOpenGL", "", true},
                      Case{"Llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
                      Case{"Softpipe", "softpipe", true},
                      Case{"SoftwareRasterizer", "Software Rasterizer", true},
                      Case{"IntelGpu", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                      // A GPU's name may carry the compiler's name: that is no software renderer.
                      Case{"RadeonGpu", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
                      Case{"NvidiaGpu", "NVIDIA GeForce GTX 1650/PCIe/SSE2", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
