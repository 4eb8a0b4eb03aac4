#!/usr/bin/perl
# Reads mail files as Perl's Email::MIME does and prints, as one JSON list, for each file what
# read_mail.py prints (the reader's defects, the decoded Subject, the mailboxes of From, To and
# Reply-To as [display name, address], and the content type, file name, name and Content-ID of
# every leaf part).
#
# Arguments: files, each preceded by "--utf8" when its envelope carried SMTPUTF8 (then a header's
# bytes beyond ASCII are UTF-8, as RFC 6532 has them; otherwise such a byte is a defect).
#
# Email::MIME finds little wrong by itself; its defects here are: every warning raised while the
# mail is parsed and decoded, a header byte beyond ASCII without SMTPUTF8, a header value that is
# no UTF-8, and a part's header that its content-type parser cannot take.
use strict;
use warnings;
use Encode qw(decode);
use Email::MIME;
use Email::MIME::ContentType qw(parse_content_type parse_content_disposition);
use Email::MIME::Header::AddressList;
use JSON::PP;

sub read_mail {
    my ($path, $utf8) = @_;
    my @defects;
    local $SIG{__WARN__} = sub { my $w = shift; chomp $w; push @defects, "Warning: $w" };
    open my $fh, '<:raw', $path or return { reader => 'perl', file => $path, defects => ["Unreadable: $!"] };
    my $raw = do { local $/; <$fh> };
    close $fh;
    my $m = eval { Email::MIME->new($raw) };
    return { reader => 'perl', file => $path, defects => ["Unreadable: $@"] } unless $m;

    # A header as text: its bytes (UTF-8 with SMTPUTF8), then its encoded words.
    my $text = sub {
        my ($part, $name) = @_;
        my $value = $part->header_raw($name);
        return undef unless defined $value;
        if ($value =~ /[\x80-\xff]/) {
            push @defects, "$name: 8-bit header without SMTPUTF8" unless $utf8;
            my $decoded = eval { decode('UTF-8', $value, Encode::FB_CROAK) };
            if (!defined $decoded) {
                push @defects, "$name: no UTF-8";
                return $value;
            }
            $value = $decoded;
        }
        return $value;
    };
    my $mailboxes = sub {
        my ($name) = @_;
        my $value = $text->($m, $name);
        return [] unless defined $value;
        my $list = eval { Email::MIME::Header::AddressList->from_mime_string($value) };
        if (!$list) {
            push @defects, "$name: $@";
            return [];
        }
        return [map { [$_->phrase // '', $_->address // ''] } $list->addresses];
    };
    my $subject = $text->($m, 'Subject');
    $subject = decode('MIME-Header', $subject) if defined $subject;

    my @parts;
    $m->walk_parts(sub {
        my ($part) = @_;
        return if $part->subparts;
        my $type = $text->($part, 'Content-Type') // 'text/plain';
        my $ct = eval { parse_content_type($type) };
        push @defects, "Content-Type: $@" unless $ct;
        my $disposition = $text->($part, 'Content-Disposition');
        my $cd;
        if (defined $disposition) {
            $cd = eval { parse_content_disposition($disposition) };
            push @defects, "Content-Disposition: $@" unless $cd;
        }
        my $cid = $text->($part, 'Content-ID');
        push @parts, {
            type => $ct ? "$ct->{type}/$ct->{subtype}" : undef,
            filename => $cd ? $cd->{attributes}{filename} : undef,
            name => $ct ? $ct->{attributes}{name} : undef,
            cid => $cid,
        };
    });
    return {
        reader => 'perl',
        file => $path,
        defects => \@defects,
        subject => $subject,
        from => $mailboxes->('From'),
        to => $mailboxes->('To'),
        reply_to => $mailboxes->('Reply-To'),
        parts => \@parts,
    };
}

my @out;
my $utf8 = 0;
for my $arg (@ARGV) {
    if ($arg eq '--utf8') {
        $utf8 = 1;
        next;
    }
    push @out, read_mail($arg, $utf8);
    $utf8 = 0;
}
print JSON::PP->new->utf8->canonical->encode(\@out);
