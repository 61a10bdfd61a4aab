#version 440

// Keeps what lies inside a rounded rectangle the size of the item, with a one-pixel soft edge.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 itemSize;
    float radius;
};

layout(binding = 1) uniform sampler2D source;

void main() {
    vec2 point = qt_TexCoord0 * itemSize;
    vec2 halfSize = itemSize * 0.5;
    // Signed distance from the rounded rectangle's edge, negative inside.
    vec2 beyond = abs(point - halfSize) - (halfSize - vec2(radius));
    float distance = length(max(beyond, 0.0)) + min(max(beyond.x, beyond.y), 0.0) - radius;
    float coverage = clamp(0.5 - distance, 0.0, 1.0);
    fragColor = texture(source, qt_TexCoord0) * (coverage * qt_Opacity);
}
