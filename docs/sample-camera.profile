# The camera of make_sample_frame's frames (tools/sample_frame/sample_scene.hpp).
# The mosaic phase is the one the frame was made with: RGGB unless given.
black = 64
white = 4095                # the sensor's clipping point; frames shifted up clip at it scaled, 65520 at 16 bits
bits = 12                   # the levels are the sensor's: scaled for frames of other depths
color-matrix = 1.3818,-0.5457,-0.1999, -0.3821,1.3,0.058, -0.0154,0.0957,0.3114
neutral = 0.55, 1, 0.4201
