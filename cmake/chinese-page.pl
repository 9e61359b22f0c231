#!/usr/bin/perl
# Lays out the Chinese manual page for groff (1.22), which breaks lines only
# at spaces, and Chinese text has none: a \: (a break point that prints
# nothing) goes after each Chinese character followed by another, unless the
# next is punctuation that must not start a line or this one punctuation that
# must not end it; and the text is set flush left (.ad l), as lines without
# spaces cannot be stretched to the right margin. Comments, the header and
# the NAME section (which mandb reads as plain text) are left as they are.
# Usage: perl chinese-page.pl < PAGE > PAGE
use strict;
use warnings;
use utf8;
binmode STDIN, ':encoding(UTF-8)';
binmode STDOUT, ':encoding(UTF-8)';
my $wide = qr/[\x{2E80}-\x{9FFF}\x{F900}-\x{FAFF}\x{FF00}-\x{FFEF}]/;
my $no_start = qr/[，。、；：？！）》」』”’…]/;
my $no_end = qr/[（《「『“‘]/;
my $sections = 0;
while (my $line = <STDIN>) {
    $sections++ if $line =~ /^\.SH/;
    if ($line !~ /^\.(\\"|TH)/ && $sections != 1) {
        my @chars = split //, $line;
        $line = '';
        for my $at (0 .. $#chars) {
            my ($this, $next) = ($chars[$at], $chars[$at + 1] // '');
            $line .= $this;
            $line .= '\\:' if $this =~ $wide && $next =~ $wide && $this !~ $no_end && $next !~ $no_start;
        }
    }
    print $line;
    print ".ad l\n" if $line =~ /^\.TH /;
}
