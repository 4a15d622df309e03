#!/usr/bin/env python3
"""The call tests' judges on figures made up here: what they let pass, what
they fail, and whom they name (the product's stage or the rig)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_driver  # noqa: E402
import feature_call_test  # noqa: E402


def playout(skipped_ms, full_ms=0, underruns=0):
    return {"skipped_ms": skipped_ms, "full_ms": full_ms, "underruns": underruns}


class MissingSound(unittest.TestCase):
    TONE = 3.92

    def test_cases(self):
        # (missing s, playout, recorder lost s, the fault's start; "" passes)
        cases = [
            (0.05, playout(0), 0.0, ""),
            # A stall's excess skipped by design, within a tenth of the tone.
            (0.35, playout(300), 0.0, ""),
            # The same skip counted, but more missing than it and 2 % explain.
            (0.60, playout(300, underruns=5), 0.0, "the product lost sound: 0.60 s of the 3.92 s tone missing"),
            # A playout that throws most of the tone away and counts it.
            (2.00, playout(1950), 0.0, "the product's playout skipped too much: its playout skipped 1.95 s"),
            # Skipped past the bound, though the sound seems whole.
            (0.05, playout(1000), 0.0, "the product's playout skipped too much"),
            (2.00, playout(1950), 2.5, "the product's playout skipped too much"),
            (1.00, playout(0), 1.2, "the rig fell behind"),
            (0.50, None, 0.0, "the product's playout reported nothing"),
        ]
        for missing, counted, recorder, fault in cases:
            with self.subTest(missing=missing, playout=counted, recorder=recorder):
                said, _ = call_driver.missing_sound(missing, self.TONE, counted, recorder)
                self.assertTrue(said.startswith(fault) and bool(said) == bool(fault), said)

    def test_an_over_skip_names_the_playout_and_its_figures(self):
        said, _ = call_driver.missing_sound(2.0, self.TONE, playout(1950, full_ms=40, underruns=7), 0.0)
        for figure in ("skipped 1.95 s", "overflowed 40 ms", "ran dry 7 times", "0.39 s (10 % of the tone)"):
            self.assertIn(figure, said)


class PictureTiming(unittest.TestCase):
    @staticmethod
    def stages(movie_late=0, encoder_late=0, receiver_late=0, held=0, receiver=True, ticks_late=0, receiver_most=0):
        movie = {"sent": 250, "late": movie_late, "most_late_ms": 0, "skipped": 0}
        encoder = {"read": 240, "sent": 240, "late": encoder_late, "most_late_ms": 0}
        decoded = {"decoded": 240, "late": receiver_late, "most_late_ms": receiver_most} if receiver else None
        rig = {"pictures": 240, "held_over_8ms": held, "held_ms": 0,
               "ticker": {"ticks": 300, "late": ticks_late, "most_late_ms": 0}}
        return [("the product's movie sender", movie, 250, movie_late),
                ("the product's video sender (its encoder)", encoder, 240, encoder_late),
                ("the product's video receiver", decoded, decoded and 240, decoded and receiver_late),
                ("the rig", rig, 240, held)]

    def test_cases(self):
        # (share on the grid, gaps off it, stages' counts, the fault's start)
        cases = [
            (0.90, 24, self.stages(movie_late=100), ""),
            (0.85, 36, self.stages(), ""),
            # Short of the share by what the rig's callbacks, or its own
            # ticker held up as often, explain (a call started beside a
            # busy suite), within a tenth of the gaps: the rig's, not a fault.
            (0.76, 58, self.stages(held=20, movie_late=100), ""),
            (0.83, 41, self.stages(held=4, ticks_late=22, encoder_late=100, receiver_late=200), ""),
            # The same hold-ups, short by more than a tenth of the gaps.
            (0.74, 62, self.stages(held=20, movie_late=100), "the rig fell behind"),
            # Most pictures off the grid, each gap of them one the rig's
            # hold-ups could explain: a busy machine excuses a tenth at most.
            (0.30, 168, self.stages(held=100), "the rig fell behind"),
            (0.20, 192, self.stages(ticks_late=250), "the rig fell behind"),
            # Short by more than they explain, yet they could explain half.
            (0.55, 108, self.stages(held=30, movie_late=100), "the rig fell behind"),
            (0.60, 96, self.stages(held=5, ticks_late=25, movie_late=100), "the rig fell behind"),
            # Stages before the render thread late, but by less than its
            # ring's span: the render thread itself.
            (0.70, 72, self.stages(held=5, ticks_late=15, movie_late=100, encoder_late=60, receiver_late=60),
             "the product's video receiver's render thread on the viewer"),
            (0.70, 72, self.stages(receiver_late=60, receiver_most=700),
             "the product's video receiver was late: a picture 700 ms late"),
            (0.70, 72, self.stages(receiver=False), "the product's video receiver reported nothing"),
        ]
        for share, off, stages, fault in cases:
            with self.subTest(share=share, stages=[s[3] for s in stages]):
                said = feature_call_test.timing_fault(share, off, stages, 40)
                self.assertTrue(said.startswith(fault) and bool(said) == bool(fault), said)


if __name__ == "__main__":
    unittest.main()
