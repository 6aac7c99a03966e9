from ctrl_c import assert_stops_on_ctrl_c


def test_sigint_stops_a_long_factorisation():
    # Two 40-digit primes: far beyond what the factoriser can split in seconds;
    # the call polls for signals every few milliseconds.
    assert_stops_on_ctrl_c("zelk.factorint(1000000000000000000000000000000000000003 * "
                           "3000000000000000000000000000000000000037)",
                           after=0.5, limit=5, may_finish=False)
