#!/usr/bin/perl
# One request through Perl's LWP::UserAgent: the answer's body on standard output, exit status 0
# only for a 200.
# Usage: lwp_client.pl METHOD URL [BODY_FILE]
use strict;
use warnings;
use LWP::UserAgent;
use HTTP::Request;

my ($method, $url, $body_file) = @ARGV;
die "usage: lwp_client.pl METHOD URL [BODY_FILE]\n" unless defined $url;
my $request = HTTP::Request->new($method => $url);
if (defined $body_file) {
  open(my $in, '<:raw', $body_file) or die "$body_file: $!\n";
  local $/;
  $request->content(scalar <$in>);
  $request->header('Content-Type' => 'text/xml');
}
my $response = LWP::UserAgent->new(timeout => 30)->request($request);
binmode STDOUT;
print $response->content;
die 'status ' . $response->status_line . "\n" unless $response->code == 200;
