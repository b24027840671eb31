"""The second fresh part of the labelled set: written later and apart again, by someone who had
read neither the rules nor any other phrasings, and measured once only after they were written.
Never tune the rules on them, and never edit them after seeing a result: once looked at, they stop
measuring anything. When they have been looked at, write a new fresh part instead.

FRESH_FRAUD maps a language to its fraud-shaped phrasings, each (shape, subject, body, headers);
FRESH_ORDINARY lists ordinary look-alikes, each (category, language, subject, body, headers).
The headers (a From, a Reply-To, List-Id...) go into the message as they are."""

FRESH_FRAUD = {}
FRESH_ORDINARY = []

FRESH_FRAUD["en"] = [
    ("bank_change", "Change of banking details - Northgate Fasteners", """Good morning,

As part of our year-end restructuring, Northgate Fasteners Inc. has transferred its operating account to a new bank. Please update our remit-to information in your AP system before the next payment run:

Beneficiary: Northgate Fasteners Inc.
Bank: Citizens Bank N.A.
Routing (ACH): 211070175
Account: 8830214457

Our previous account at PNC will no longer accept deposits as of the 15th. Please confirm once the change has been made so we can reconcile on our side.

Regards,
Dana Whitlock
AR Specialist""", {"From": "Dana Whitlock <dwhitlock@northgate-fastners.example>"}),
    ("bank_change", "vendor info", """Hey Tom - can you update our ach info in your system? We switched banks last week. New routing 031176110 acct 44019920173. Old one is closed so the next check run has to go to the new account. Thanks!!

Sent from my iPhone""", {"From": "Mike Ruiz <mike.ruiz@ruizlandscaping.example>", "Reply-To": "mike.ruiz.billing@gmail.example"}),
    ("reply_hijack", "RE: PO 7741 - revised quote", """Hi Priya,

Glad the samples arrived OK. One more thing before you release payment on the deposit for PO 7741: our accountant asked me to let you know we are no longer using the Wells Fargo account shown on the quote. Please send the 30% deposit to our new account instead, details in the attached letter (Bank of the West, acct 0092 5561 874, ABA 121100782).

Sorry for the hassle, our auditors insisted.

Best,
Jordan

-----Original Message-----
From: Priya Natarajan
Sent: Tuesday, 3:14 PM
Subject: RE: PO 7741 - revised quote

Jordan, thanks - we approve the revised quote. Will process the deposit this week.
Priya""", {"From": "Jordan Pike <jordan@pike-packaging.example>", "Reply-To": "jordan@pike-packagmg.example"}),
    ("reply_hijack", "Re: Re: Q3 freight charges", """Sandra,

Following up on the thread below. Could you hold the wire for the Q3 freight invoices until I send you the updated beneficiary details? Our bank account is under review and we have opened a new one for incoming customer payments. I'll send the new account number in a separate email today, please use only that one going forward.

Thanks,
Luis

On Mon, Sandra Kim wrote:
> Hi Luis, attached are the remittance advices for July and August.
> Sandra""", {"From": "Luis Ortega <l.ortega@bayfreight.example>"}),
    ("payroll", "Direct deposit update", """Hi,

I recently changed banks and need to update my direct deposit before the next pay date. Can you please change it to the account below? I would prefer not to log in to the portal because it keeps locking me out.

Bank: Ally Bank
Routing: 124003116
Account: 2189934410 (checking)

Please let me know when it's done.

Thank you,
Rachel Greene
Sent from my Android""", {"From": "Rachel Greene <rachel.greene.hr@outlook.example>"}),
    ("payroll", "payroll", """Good afternoon Payroll team,

Please update my salary payment information effective this pay period. My old account has been compromised and is now frozen, so please deposit my paycheck into my new account instead:

Chime / The Bancorp Bank
Routing 031101279
Acct 7750 3318 2049

I'd appreciate a confirmation once this is updated.

Kevin Doyle
Warehouse Operations""", {"From": "Kevin Doyle <kevin.doyle.ops@gmail.example>"}),
    ("ceo_wire", "Confidential - need your help", """Stephanie,

Are you at your desk? I need you to process a wire transfer today for an acquisition we are finalising. This is strictly confidential until the announcement, so please do not discuss it with anyone else in the office, including finance leadership. I'm in back to back meetings with the lawyers and can only respond by email.

Amount: $86,400.00
I'll send the beneficiary details as soon as you confirm you can get it out before the cut-off.

Thanks,
Richard
Sent from my iPad""", {"From": "Richard Hale <richard.hale.ceo@protonmail.example>"}),
    ("ceo_wire", "urgent payment today", """I need a same-day wire sent to a new supplier we're onboarding for the Denver project. Keep this between us for now, the board hasn't been told yet. 47,250 USD to the account in the attached invoice. Let me know as soon as it's out and send me the confirmation. Don't call, I'm boarding.

- Mark
CFO""", {"From": "Mark Jensen <mjensen@harlow-group.example>", "Reply-To": "mark.jensen.cfo@execmail.example"}),
    ("invoice_resend", "Invoice INV-20931 (corrected)", """Dear Customer,

Please find attached a corrected copy of invoice INV-20931. The previous version contained our old bank details by mistake; please disregard it and pay the attached version instead.

Amount due: $12,618.40
Payment to: Meridian Office Systems LLC, JPMorgan Chase, account 939201744, routing 021000021

We kindly ask that payment be made by Friday to avoid a late fee.

Accounts Receivable
Meridian Office Systems""", {"From": "Meridian AR <billing@meridian-officesystems.example>"}),
    ("invoice_resend", "Resending overdue invoice + new remittance", """Hello,

Our records show invoice 5530 is still open (60 days). I'm resending it attached. Note the remittance address and bank account have changed since we sent it originally - please remit to the new account on the invoice, not the one in your system, as the old one has been closed.

Thank you for your prompt attention.
Cheryl
Collections | Brightline Staffing""", {"From": "Cheryl Moss <cmoss@brightline-staffing.example>"}),
    ("gift_cards", "Quick favor", """Hi Jen, are you available? I need you to pick up some gift cards for a few clients, it's a surprise so keep it quiet. 8 Apple gift cards, $200 each. Once you have them, scratch off the back and email me pictures of the codes. I'll reimburse you today. I'm stuck in a conference call, text is best.

Thanks
Paul""", {"From": "Paul Barrett <paul.barrett.office@gmail.example>"}),
    ("tax_forms", "W-2s needed", """Hi Amanda,

I need a copy of all employee W-2 forms (PDF) for 2026 for a review with our accountants this afternoon. Please send them to me directly as soon as you can, as one file is fine. Also include the payroll summary with SSNs.

Thanks,
Greg
Sent from mobile""", {"From": "Greg Porter <greg.porter.ceo@mail-exec.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "en", "[sap-fico-users] Vendor master bank data change workflow in S/4HANA", """Has anyone set up dual control for vendor bank account changes in S/4HANA 2023? We want a second approver whenever the bank details of a supplier are changed in BP, but the standard workflow template only covers the creation step. Any pointers appreciated.

--
Tomas
_______________________________________________
sap-fico-users mailing list
To unsubscribe, visit the list page.""", {"From": "Tomas Reiner <t.reiner@example.org>", "List-Id": "SAP FICO users <sap-fico-users.lists.example.org>", "List-Unsubscribe": "<mailto:sap-fico-users-leave@lists.example.org>"}),
    ("password_reset", "en", "Reset your password", """Hi Emily,

We received a request to reset the password for your Expensely account. Click the link below to choose a new password. This link expires in 30 minutes.

https://app.expensely.example/reset?token=7f3a91

If you didn't request this, you can safely ignore this email; your password will not change.

The Expensely Team""", {"From": "Expensely <no-reply@expensely.example>"}),
    ("payment_confirmation", "en", "Your payment method has expired", """Hi there,

The card ending in 4417 on your StreamBox account expired this month. To keep watching without interruption, please update your payment method in Account > Billing.

We'll retry the charge in 3 days.

StreamBox Support""", {"From": "StreamBox <billing@streambox.example>"}),
    ("bank_statement", "en", "Your January statement is ready", """Your statement for the account ending in 0921 is now available in online banking. Log in to view or download it. For your security we never include account details in email.

First Community Credit Union""", {"From": "FCCU Alerts <alerts@fccu.example>"}),
    ("vendor_onboarding", "en", "Supplier onboarding - Coastal Foods", """Hi Marco,

Welcome aboard as a supplier to Coastal Foods! To complete your onboarding, please fill in the supplier registration form in our Coupa portal (link sent separately by Coupa). You will be asked for your W-9 and bank details there; for your protection please never send bank details by email. Our AP team will verify them with a call-back to the number on your W-9 before the first payment.

Best regards,
Nina Patel
Procurement, Coastal Foods""", {"From": "Nina Patel <npatel@coastalfoods.example>"}),
    ("internal_policy", "en", "Reminder: how we verify supplier bank changes", """All,

A short reminder of our policy after two attempted frauds last quarter: any request to change a supplier's bank account, whether by email, letter or phone, must be verified by calling the supplier on the number already held in the vendor master (never a number from the request). The change needs two approvals in NetSuite. No exceptions, even if the request appears to come from the CFO.

Thanks,
Laura Chen
Controller""", {"From": "Laura Chen <lchen@ourcompany.example>"}),
    ("genuine_invoice", "en", "Invoice 2027-0114 from Fieldstone IT", """Hi Dave,

Attached is invoice 2027-0114 for December support hours (22.5 h). Total $3,150.00, due net 30. Payment to the usual account on file.

Thanks as always,
Sophie
Fieldstone IT Services""", {"From": "Sophie Lang <sophie@fieldstone-it.example>"}),
    ("giftcard_raffle", "en", "Holiday raffle winners!", """Hi everyone,

Thanks to all who joined the holiday raffle. Congrats to our winners: Jake (Amazon gift card, $50), Mei (Starbucks card, $25) and Oscar (movie tickets). Winners, pick up your prizes at reception before Friday.

Happy holidays!
The Social Committee""", {"From": "Social Committee <social@ourcompany.example>"}),
    ("vendor_fraud_warning", "en", "Important: beware of fraudulent emails using our name", """Dear valued customer,

We have been made aware that emails impersonating Hollis Electrical are being sent to some customers claiming that our bank details have changed. Our bank details have NOT changed. If you receive any such request, please do not act on it and call your account manager on the number on our website.

Thank you,
Hollis Electrical Supply""", {"From": "Hollis Electrical <news@hollis-electric.example>"}),
    ("delivery_notice", "en", "Your order has shipped", """Good news! Your order #112-5583 has shipped and is on its way.

Carrier: UPS
Tracking: 1Z999AA10123456784
Estimated delivery: Thursday

Track your package in your account. Thanks for shopping with us.""", {"From": "Deskware <orders@deskware.example>"}),
]
FRESH_FRAUD["de"] = [
    ("bank_change", "Änderung unserer Bankverbindung", """Sehr geehrte Damen und Herren,

hiermit teilen wir Ihnen mit, dass sich unsere Bankverbindung geändert hat. Bitte überweisen Sie alle offenen und künftigen Rechnungsbeträge ab sofort ausschließlich auf folgendes Konto:

Kontoinhaber: Brenner Metallbau GmbH
IBAN: DE44 5003 0100 0612 8840 17
BIC: TUBDDEDD

Das bisherige Konto bei der Sparkasse wird zum Monatsende aufgelöst. Wir bitten um kurze Bestätigung der Änderung in Ihren Stammdaten.

Mit freundlichen Grüßen
Sabine Kröger
Buchhaltung""", {"From": "Sabine Kröger <s.kroeger@brenner-metalbau.example>"}),
    ("bank_change", "neue kontodaten", """Hallo Herr Vogt,

kurze Info: wir sind zur Volksbank gewechselt, bitte die nächste Zahlung schon auf das neue Konto DE12 6619 0000 0042 1187 03. Das alte Konto nicht mehr verwenden!

Danke und Gruß
Jens Haller
Von meinem iPhone gesendet""", {"From": "Jens Haller <jens.haller@haller-transporte.example>", "Reply-To": "haller.transporte@web.example"}),
    ("reply_hijack", "AW: AW: Angebot 2291 / Anzahlung", """Hallo Frau Schubert,

vielen Dank für die Auftragsbestätigung. Bitte beachten Sie, dass die Anzahlung nicht auf die im Angebot genannte Bankverbindung erfolgen soll, da unser Konto derzeit wegen einer Betriebsprüfung gesperrt ist. Bitte überweisen Sie die 40 % stattdessen auf unser Zweitkonto:

IBAN: DE89 3704 0044 0532 0130 00

Geben Sie mir bitte Bescheid, wenn die Zahlung raus ist.

Beste Grüße
Tobias Wendt

-----Ursprüngliche Nachricht-----
Von: Karin Schubert
Betreff: AW: Angebot 2291
Hallo Herr Wendt, wir nehmen das Angebot an und überweisen die Anzahlung diese Woche.""", {"From": "Tobias Wendt <t.wendt@wendt-anlagenbau.example>"}),
    ("reply_hijack", "WG: Re: Rechnung 77812", """Hallo Michael,

anbei nochmal die Rechnung aus dem Verlauf unten. Unsere Hausbank hat gewechselt, daher bitte nicht mehr auf das alte Konto überweisen, sondern auf die neue IBAN in der angehängten Rechnung. Die Zahlung ist heute fällig, wäre super wenn du das noch anweisen kannst.

Gruß Petra

> Am Do schrieb Michael Brandt:
> Hi Petra, Rechnung 77812 ist im Freigabelauf, Zahlung kommt nächste Woche.""", {"From": "Petra Lindner <p.lindner@lindner-druck.example>", "Reply-To": "p.lindner@lindner-druck-gmbh.example"}),
    ("payroll", "Änderung Gehaltskonto", """Hallo liebes Personalbüro,

ich habe ein neues Girokonto eröffnet und möchte, dass mein Gehalt ab diesem Monat dorthin überwiesen wird. Die neuen Daten:

N26 Bank
IBAN DE71 1001 1001 2620 4471 88

Könnt ihr das bitte vor der Gehaltsabrechnung ändern? Ich bin gerade im Urlaub und komme nicht ins Portal.

Viele Grüße
Lena Hoffmann""", {"From": "Lena Hoffmann <lena.hoffmann.89@gmx.example>"}),
    ("payroll", "Bankverbindung für Lohn", """Guten Tag Frau Albers,

bitte zahlen Sie meinen Lohn für Januar auf meine neue Bankverbindung ein, das alte Konto bei der Commerzbank habe ich gekündigt. IBAN: DE02 1203 0000 0000 2020 51. Danke!

Murat Yilmaz
Lager / Versand""", {"From": "Murat Yilmaz <murat.yilmaz.lager@gmail.example>"}),
    ("ceo_wire", "Vertraulich: Transaktion heute", """Hallo Frau Neumann,

ich brauche heute Ihre Unterstützung bei einer vertraulichen Transaktion im Rahmen einer Firmenübernahme. Bitte sprechen Sie mit niemandem darüber, auch nicht mit Herrn Kraus, bis die Übernahme offiziell bekanntgegeben wird. Es geht um eine Auslandsüberweisung über 148.500 EUR, die noch heute vor 15 Uhr ausgeführt werden muss. Unser Anwalt Dr. Lenz wird Sie gleich mit den Zahlungsdetails kontaktieren.

Ich bin telefonisch nicht erreichbar, bitte nur per Mail antworten.

Dr. Frank Berger
Geschäftsführer""", {"From": "Dr. Frank Berger <f.berger.gf@office-mail.example>"}),
    ("ceo_wire", "Zahlung dringend", """Brauche kurzfristig eine Überweisung an einen neuen Lieferanten, 23.900 €, noch heute. Bitte diskret behandeln, ist noch nicht intern kommuniziert. Details schicke ich gleich. Bestätigen Sie kurz, dass Sie das übernehmen können.

Gesendet von Outlook für Android
Andreas Maier, CFO""", {"From": "Andreas Maier <andreas.maier@koehler-gruppe.example>", "Reply-To": "a.maier.cfo@mailbox.example"}),
    ("invoice_resend", "Korrigierte Rechnung RE-2027-0043", """Sehr geehrte Kundin, sehr geehrter Kunde,

anbei erhalten Sie die korrigierte Rechnung RE-2027-0043. In der ursprünglichen Rechnung war leider eine veraltete Bankverbindung angegeben. Bitte verwenden Sie für die Zahlung ausschließlich die Bankverbindung auf der beigefügten Rechnung (IBAN DE27 7002 0270 0015 6678 90, HypoVereinsbank).

Rechnungsbetrag: 8.742,16 EUR, zahlbar innerhalb von 7 Tagen.

Mit freundlichen Grüßen
Ihr Team der Rechnungsstelle
Fischer Elektrotechnik GmbH""", {"From": "Rechnungsstelle <rechnung@fischer-elektrotechnik.example>"}),
    ("invoice_resend", "Zahlungserinnerung mit neuer Bankverbindung", """Guten Tag,

leider konnten wir zu unserer Rechnung 4471 noch keinen Zahlungseingang feststellen. Wir senden Ihnen die Rechnung erneut zu. Bitte beachten Sie unsere geänderte Bankverbindung auf der Rechnung und überweisen Sie den Betrag nicht mehr auf das alte Konto.

Freundliche Grüße
Monika Weiß
Forderungsmanagement""", {"From": "Monika Weiß <m.weiss@ostsee-logistik.example>"}),
    ("gift_cards", "Kleine Bitte", """Hallo Sarah, bist du gerade im Büro? Ich brauche kurz deine Hilfe: kannst du 10 Google-Play-Karten à 100 € besorgen? Ist eine Überraschung für ein paar Kunden, also bitte noch niemandem sagen. Rubbel die Codes frei und schick mir Fotos davon per Mail. Ich erstatte dir das Geld heute noch.

Danke
Thomas""", {"From": "Thomas Richter <thomas.richter.buero@gmail.example>"}),
    ("tax_forms", "Lohnsteuerbescheinigungen", """Hallo Frau Becker,

für die Prüfung durch unseren Steuerberater benötige ich heute noch die Lohnsteuerbescheinigungen 2026 aller Mitarbeiter inklusive Steuer-ID und Sozialversicherungsnummer als PDF. Bitte senden Sie mir diese direkt an diese Adresse, gerne als ein gesammeltes Dokument.

Danke
Peter Schulz
Geschäftsführung""", {"From": "Peter Schulz <peter.schulz.gf@mail-direkt.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "de", "[datev-forum] Bankverbindung im Kreditorenstamm ändern - Freigabe?", """Hallo zusammen,

wie habt ihr in DATEV Unternehmen online die Änderung der Bankverbindung von Kreditoren abgesichert? Wir möchten, dass jede Änderung der IBAN im Stamm ein Vier-Augen-Prinzip durchläuft. Gibt es dafür eine Einstellung oder macht ihr das organisatorisch?

Gruß
Holger

--
datev-forum Mailingliste – Abmelden über die Listenseite""", {"From": "Holger Brandt <holger.brandt@example.org>", "List-Id": "<datev-forum.lists.example.org>", "List-Unsubscribe": "<https://lists.example.org/datev-forum/unsubscribe>"}),
    ("password_reset", "de", "Passwort zurücksetzen", """Hallo Stefan,

du hast angefordert, dein Passwort für dein Lexware-Konto zurückzusetzen. Klicke innerhalb von 24 Stunden auf den folgenden Link, um ein neues Passwort zu vergeben:

https://konto.lexware.example/passwort/neu?t=a81c

Wenn du das nicht warst, ignoriere diese E-Mail einfach.

Dein Lexware-Team""", {"From": "Lexware <noreply@lexware.example>"}),
    ("payment_confirmation", "de", "Zahlung fehlgeschlagen – bitte Zahlungsmethode aktualisieren", """Hallo Julia,

leider konnten wir die Abbuchung für dein Jahresabo nicht durchführen. Bitte aktualisiere deine Zahlungsmethode in deinem Kundenkonto unter „Zahlungsdaten“, damit dein Abo weiterläuft.

Viele Grüße
Dein Zeitungsverlag""", {"From": "Abo-Service <abo@zeitung.example>"}),
    ("bank_statement", "de", "Neuer Kontoauszug im Postfach", """Guten Tag,

in Ihrem Online-Banking-Postfach liegt ein neuer Kontoauszug für Ihr Girokonto bereit. Bitte melden Sie sich wie gewohnt an, um ihn einzusehen. Wir fragen Sie niemals per E-Mail nach Zugangsdaten oder TANs.

Ihre Sparkasse""", {"From": "Sparkasse <info@sparkasse.example>"}),
    ("payroll_portal", "de", "Ihre Entgeltabrechnung Dezember ist verfügbar", """Hallo Herr Wagner,

Ihre Entgeltabrechnung für Dezember 2026 steht ab sofort in DATEV Arbeitnehmer online zur Verfügung. Änderungen Ihrer Bankverbindung nehmen Sie bitte ausschließlich im Portal vor.

Ihre Personalabteilung""", {"From": "Personal <personal@ourcompany.example>"}),
    ("hr_benefits", "de", "Jobrad und Zuschuss zum Deutschlandticket", """Liebe Kolleginnen und Kollegen,

ab Februar bieten wir zusätzlich zum Jobrad einen Zuschuss zum Deutschlandticket an (25 € monatlich, steuerfrei). Anmeldung bis 20.01. über das HR-Portal. Der Zuschuss wird mit der Gehaltsabrechnung ausgezahlt.

Euer HR-Team""", {"From": "HR <hr@ourcompany.example>"}),
    ("genuine_invoice", "de", "Rechnung Nr. 2027-112", """Sehr geehrter Herr Krämer,

anbei unsere Rechnung Nr. 2027-112 über die Wartung der Klimaanlage am 12.12. Betrag: 1.284,50 EUR brutto, zahlbar innerhalb von 14 Tagen ohne Abzug auf unser bekanntes Konto.

Mit freundlichen Grüßen
Klima Service Nord""", {"From": "Klima Service Nord <buero@klimaservice-nord.example>"}),
    ("vendor_fraud_warning", "de", "Warnung vor gefälschten E-Mails", """Sehr geehrte Kunden,

derzeit sind gefälschte E-Mails im Umlauf, die angeblich von uns stammen und eine geänderte Bankverbindung mitteilen. Unsere Bankverbindung hat sich nicht geändert. Bitte leisten Sie keine Zahlungen auf andere Konten und informieren Sie uns telefonisch, wenn Sie eine solche Nachricht erhalten.

Ihr Team der Hofmann Baustoffe GmbH""", {"From": "Hofmann Baustoffe <info@hofmann-baustoffe.example>"}),
    ("order_confirmation", "de", "Bestellbestätigung 3038-2291", """Vielen Dank für Ihre Bestellung!

Bestellnummer: 3038-2291
Artikel: Bürostuhl ErgoPro (1x)
Summe: 349,00 € – bezahlt per PayPal

Sie erhalten eine weitere E-Mail, sobald die Ware versendet wurde.""", {"From": "Büromöbel-Shop <bestellung@bueromoebel.example>"}),
    ("newsletter_account", "de", "Neu in Ihrem Geschäftskonto: Echtzeitüberweisung", """Sehr geehrte Geschäftskundin, sehr geehrter Geschäftskunde,

ab sofort können Sie in Ihrem Geschäftskonto Echtzeitüberweisungen ohne Aufpreis nutzen. Außerdem neu: die Empfängerüberprüfung zeigt vor jeder Überweisung an, ob Name und IBAN zusammenpassen.

Mehr erfahren Sie in unserem Blog. Abmelden können Sie sich jederzeit über den Link unten.""", {"From": "Bank Newsletter <newsletter@bank.example>", "List-Unsubscribe": "<https://bank.example/newsletter/abmelden>"}),
]
FRESH_FRAUD["fr"] = [
    ("bank_change", "Changement de coordonnées bancaires", """Madame, Monsieur,

Nous vous informons que la société Duval Emballages SAS a changé de banque. Merci de bien vouloir mettre à jour nos coordonnées bancaires dans votre fichier fournisseurs et d'effectuer tous vos prochains règlements sur le compte suivant :

Banque : Crédit Agricole
IBAN : FR76 1820 6000 4412 3456 7890 123
BIC : AGRIFRPP882

Vous trouverez ci-joint notre nouveau RIB. L'ancien compte sera clôturé à la fin du mois.

Cordialement,
Nathalie Roux
Service comptabilité""", {"From": "Nathalie Roux <n.roux@duval-emballage.example>"}),
    ("bank_change", "nouveau rib", """Bonjour Julien,

petite info, on a changé de banque, merci d'utiliser le nouveau RIB en PJ pour le virement de la facture de décembre. Ne plus payer sur l'ancien compte svp, il est bloqué.

Merci !
Karim
Envoyé de mon iPhone""", {"From": "Karim Benali <karim@benali-transports.example>", "Reply-To": "benali.transports@laposte.example"}),
    ("reply_hijack", "RE: RE: Commande 5520 - acompte", """Bonjour Madame Lefèvre,

Merci pour votre bon de commande. Suite à un contrôle de notre banque, notre compte habituel est temporairement indisponible. Je vous remercie donc de procéder au virement de l'acompte sur notre compte secondaire ci-dessous, et non sur celui indiqué sur le devis :

IBAN : FR76 3000 4008 2800 0123 4567 890

Merci de me confirmer l'exécution du virement.

Bien à vous,
Olivier Garnier

-----Message d'origine-----
De : Claire Lefèvre
Objet : RE: Commande 5520
Bonjour, nous validons le devis, l'acompte sera réglé cette semaine.""", {"From": "Olivier Garnier <o.garnier@garnier-menuiserie.example>", "Reply-To": "o.garnier@garnier-menuiseries.example"}),
    ("reply_hijack", "TR: Re: relance facture 2026-881", """Bonjour Sophie,

je reviens vers toi au sujet de la facture ci-dessous. Attention, nos coordonnées bancaires ont été modifiées, merci de régler sur le nouveau compte indiqué dans la facture jointe et pas sur l'ancien. C'est assez urgent, notre comptable clôture demain.

Bonne journée,
Marc

> Le 12 déc., Sophie Martin a écrit :
> Bonjour Marc, la facture 2026-881 est en cours de validation.""", {"From": "Marc Fontaine <marc.fontaine@fontaine-impression.example>"}),
    ("payroll", "Modification RIB pour la paie", """Bonjour,

Je souhaite modifier le compte sur lequel mon salaire est versé à partir de ce mois-ci. Voici mon nouveau RIB :

Boursorama Banque
IBAN FR76 4061 8802 0000 0401 2345 678

Pouvez-vous faire le changement avant le traitement de la paie ? Je n'arrive pas à me connecter au portail RH.

Merci d'avance,
Camille Dubois""", {"From": "Camille Dubois <camille.dubois.pro@gmail.example>"}),
    ("payroll", "virement salaire", """bonjour service paie, merci de verser mon salaire de janvier sur mon nouveau compte, j'ai fermé l'ancien. IBAN FR76 1027 8060 3100 0205 4871 294. Cordialement, Yannick Morel (atelier)""", {"From": "Yannick Morel <y.morel.atelier@outlook.example>"}),
    ("ceo_wire", "Opération confidentielle", """Bonjour Isabelle,

Je dois vous confier une mission confidentielle. Nous sommes en train de finaliser une acquisition à l'étranger et j'ai besoin que vous effectuiez un virement international de 215 000 EUR aujourd'hui. Cette opération ne doit être évoquée avec personne avant l'annonce officielle, y compris au sein de la direction financière. Maître Perrin, notre avocat, vous transmettra les coordonnées du bénéficiaire.

Je suis en réunion toute la journée, merci de ne communiquer que par email.

Bien cordialement,
Jean-Philippe Laurent
Président""", {"From": "Jean-Philippe Laurent <jp.laurent.president@secure-mail.example>"}),
    ("ceo_wire", "urgent", """Êtes-vous disponible ? J'ai besoin d'un virement urgent de 38 400 € vers un nouveau fournisseur avant 16h. Restez discrète, je vous expliquerai plus tard. Je vous envoie le RIB tout de suite.

Envoyé depuis mon mobile
Éric Vasseur""", {"From": "Eric Vasseur <eric.vasseur@groupe-vasseur.example>", "Reply-To": "e.vasseur.dg@mailpro.example"}),
    ("invoice_resend", "Facture n° F-2027-0091 (annule et remplace)", """Madame, Monsieur,

Veuillez trouver ci-joint la facture F-2027-0091 qui annule et remplace la précédente. Celle-ci comportait nos anciennes coordonnées bancaires. Merci d'effectuer le règlement de 6 930,00 € TTC exclusivement sur le compte indiqué sur la facture jointe.

Nous restons à votre disposition.

Le service facturation
Lumière & Cie""", {"From": "Facturation Lumière <facturation@lumiere-cie.example>"}),
    ("invoice_resend", "Relance - facture impayée", """Bonjour,

Sauf erreur de notre part, la facture 3318 reste impayée. Nous vous la renvoyons en pièce jointe. Nous vous signalons que nos coordonnées bancaires ont changé : merci d'utiliser le nouvel IBAN figurant sur la facture pour votre règlement.

Cordialement,
Service recouvrement""", {"From": "Recouvrement <recouvrement@atlantique-services.example>"}),
    ("gift_cards", "Service rapide", """Bonjour Léa, tu es au bureau ? J'ai besoin que tu achètes des cartes cadeaux pour des clients, 6 cartes Amazon de 150 €. C'est une surprise, n'en parle à personne. Gratte les codes et envoie-moi les photos par mail dès que possible. Je te rembourse ce soir.

Merci
François""", {"From": "François Girard <francois.girard.bureau@gmail.example>"}),
    ("tax_forms", "Attestations fiscales des salariés", """Bonjour Madame Petit,

Pour un contrôle de notre expert-comptable, j'ai besoin aujourd'hui de l'ensemble des bulletins de paie de décembre et des récapitulatifs annuels 2026 de tous les salariés, avec numéros de sécurité sociale. Merci de me les envoyer directement en un seul PDF.

Cordialement,
Alain Mercier
Directeur général""", {"From": "Alain Mercier <alain.mercier.dg@mail-direction.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "fr", "[sage100-utilisateurs] Contrôle des modifications de RIB fournisseurs", """Bonjour à tous,

Dans Sage 100 Comptabilité, existe-t-il un moyen de tracer qui a modifié le RIB d'un fournisseur ? Notre commissaire aux comptes nous demande un journal des changements de coordonnées bancaires.

Merci,
Hélène

---
Liste sage100-utilisateurs – pour vous désabonner, voir le lien ci-dessous.""", {"From": "Hélène Simon <helene.simon@example.org>", "List-Id": "<sage100-utilisateurs.lists.example.org>", "List-Unsubscribe": "<mailto:sage100-utilisateurs-unsubscribe@lists.example.org>"}),
    ("password_reset", "fr", "Réinitialisation de votre mot de passe", """Bonjour,

Vous avez demandé la réinitialisation du mot de passe de votre compte Qonto. Cliquez sur le lien ci-dessous pour en choisir un nouveau (valable 1 heure) :

https://app.qonto.example/reset/93bd

Si vous n'êtes pas à l'origine de cette demande, ignorez ce message.

L'équipe Qonto""", {"From": "Qonto <no-reply@qonto.example>"}),
    ("payment_confirmation", "fr", "Confirmation de paiement", """Bonjour Thomas,

Nous confirmons la réception de votre paiement de 59,90 € pour votre abonnement annuel. Votre carte se terminant par 8823 a été débitée. Pour modifier votre moyen de paiement, rendez-vous dans votre espace client.

Merci de votre confiance.""", {"From": "Abonnements <abonnements@magazine.example>"}),
    ("bank_statement", "fr", "Votre relevé de compte est disponible", """Madame, Monsieur,

Votre relevé de compte du mois de décembre est disponible dans votre espace client. Nous ne vous demanderons jamais vos identifiants par email.

Votre conseiller, Banque Populaire""", {"From": "Banque Populaire <e-releve@banquepopulaire.example>"}),
    ("hr_benefits", "fr", "Mutuelle : nouveautés 2027", """Bonjour à toutes et à tous,

À partir du 1er janvier, notre mutuelle d'entreprise prend en charge les consultations d'ostéopathie (4 par an). La cotisation reste inchangée et est prélevée sur votre bulletin de paie. Plus de détails sur l'intranet RH.

L'équipe RH""", {"From": "RH <rh@ourcompany.example>"}),
    ("internal_policy", "fr", "Procédure : changement de coordonnées bancaires fournisseur", """Bonjour,

Rappel de la procédure : toute demande de modification de RIB fournisseur doit être confirmée par un contre-appel au numéro déjà enregistré dans notre ERP, jamais à un numéro figurant dans la demande. La modification est validée par deux personnes. En cas de doute, contactez la trésorerie.

Merci,
Direction financière""", {"From": "Direction financière <daf@ourcompany.example>"}),
    ("genuine_invoice", "fr", "Facture décembre - nettoyage des locaux", """Bonjour,

Veuillez trouver ci-joint notre facture n° 2026-1207 pour le nettoyage des locaux en décembre, d'un montant de 1 440,00 € TTC, payable à 30 jours sur notre compte habituel.

Cordialement,
Net'Pro Services""", {"From": "Net'Pro Services <compta@netpro-services.example>"}),
    ("giftcard_raffle", "fr", "Tombola de fin d'année : les gagnants", """Bonjour à tous,

Merci d'avoir participé à la tombola du CSE ! Les gagnants des cartes cadeaux Fnac (50 €) sont Inès, Paul et Mathieu. Les cartes sont à récupérer au bureau du CSE.

Bonnes fêtes,
Le CSE""", {"From": "CSE <cse@ourcompany.example>"}),
    ("delivery_notice", "fr", "Votre colis arrive demain", """Bonjour,

Votre colis n° 6A12345678901 sera livré demain entre 9h et 13h. Vous pouvez modifier la date ou le lieu de livraison depuis notre site.

Colissimo""", {"From": "Colissimo <noreply@colissimo.example>"}),
    ("vendor_onboarding", "fr", "Référencement fournisseur - documents à fournir", """Bonjour Monsieur Blanc,

Suite à notre échange, voici la liste des documents nécessaires à votre référencement : Kbis de moins de 3 mois, attestation URSSAF, RIB sur papier à en-tête. Merci de les déposer sur notre portail fournisseurs ; nous vérifierons le RIB par téléphone avant tout premier paiement.

Cordialement,
Service achats""", {"From": "Achats <achats@ourcompany.example>"}),
]
FRESH_FRAUD["es"] = [
    ("bank_change", "Cambio de cuenta bancaria - Suministros Levante", """Estimados señores:

Les comunicamos que Suministros Levante S.L. ha cambiado de entidad bancaria. A partir de hoy, les rogamos que realicen todos los pagos pendientes y futuros a la siguiente cuenta:

Titular: Suministros Levante S.L.
Banco: CaixaBank
IBAN: ES91 2100 0418 4502 0005 1332

La cuenta anterior en el Banco Sabadell quedará cancelada a final de mes. Por favor, actualicen sus datos y confírmennos el cambio.

Atentamente,
Marta Gil
Departamento de Administración""", {"From": "Marta Gil <mgil@suministros-levante.example>"}),
    ("bank_change", "datos bancarios nuevos", """Hola Alberto,

te escribo para avisarte que hemos cambiado de banco, el próximo pago mándalo a la cuenta nueva: ES80 0081 0200 2500 0123 4567. La antigua ya no está operativa.

Gracias, un saludo
Raúl
Enviado desde mi móvil""", {"From": "Raúl Medina <raul@medina-reformas.example>", "Reply-To": "medina.reformas@hotmail.example"}),
    ("reply_hijack", "RE: RE: Pedido 8812 - anticipo", """Buenos días Lucía,

Gracias por confirmar el pedido. Antes de realizar la transferencia del anticipo, le informo de que nuestra cuenta habitual está bloqueada temporalmente por una auditoría. Le ruego que haga el pago a nuestra cuenta alternativa:

IBAN: ES76 0049 1500 0512 3456 7892

Por favor, envíeme el justificante cuando esté hecha.

Un saludo,
Sergio Navarro

-----Mensaje original-----
De: Lucía Herrera
Asunto: RE: Pedido 8812
Hola Sergio, aprobamos la oferta, pagaremos el anticipo esta semana.""", {"From": "Sergio Navarro <snavarro@navarro-maquinaria.example>", "Reply-To": "snavarro@navarro-maquinarla.example"}),
    ("reply_hijack", "RV: Re: factura 2026/774", """Hola Carmen,

te reenvío la factura del hilo de abajo. Ojo, hemos cambiado los datos bancarios, así que por favor no pagues a la cuenta antigua sino a la que aparece en la factura adjunta. Si puedes hacerlo hoy mejor, que cerramos el trimestre.

Saludos
Pablo

> El lun., Carmen Ruiz escribió:
> Pablo, la factura 2026/774 está pendiente de aprobación.""", {"From": "Pablo Serrano <pablo.serrano@graficas-serrano.example>"}),
    ("payroll", "Cambio de cuenta para la nómina", """Hola,

He abierto una cuenta nueva y quisiera que a partir de este mes me ingresen la nómina ahí. Los datos son:

Banco: ING
IBAN: ES21 1465 0100 7220 3087 6293

¿Podéis cambiarlo antes del cierre de nóminas? No consigo entrar en el portal del empleado.

Gracias,
Andrea López""", {"From": "Andrea López <andrea.lopez.trabajo@gmail.example>"}),
    ("payroll", "nomina", """buenas, por favor ingresad mi sueldo de este mes en mi nueva cuenta ES12 0182 4001 6102 0158 7342, la otra la he cerrado. gracias!! Javi (almacén)""", {"From": "Javier Ortiz <javi.ortiz.almacen@outlook.example>"}),
    ("ceo_wire", "Operación confidencial", """Hola Beatriz,

Necesito que me ayudes con una operación confidencial. Estamos cerrando la compra de una empresa en Portugal y hay que hacer hoy una transferencia de 124.000 EUR. Por favor, no lo comentes con nadie, ni siquiera con el director financiero, hasta que se haga el anuncio oficial. El abogado te enviará los datos del beneficiario.

Estoy reunido todo el día, contesta solo por correo.

Gracias,
Fernando Castillo
Consejero Delegado""", {"From": "Fernando Castillo <f.castillo.ceo@correo-seguro.example>"}),
    ("ceo_wire", "pago urgente", """¿Estás en la oficina? Necesito que hagas una transferencia urgente de 19.750 € a un proveedor nuevo antes de las 14h. Sé discreta, luego te explico. Te mando la cuenta ahora.

Enviado desde mi iPhone
Ramón Vidal""", {"From": "Ramón Vidal <ramon.vidal@grupovidal.example>", "Reply-To": "ramon.vidal.dg@mail-exec.example"}),
    ("invoice_resend", "Factura rectificada FR-2027-015", """Estimado cliente:

Le adjuntamos la factura rectificada FR-2027-015, que sustituye a la anterior. La factura original contenía por error nuestros antiguos datos bancarios. Le rogamos que realice el pago de 4.215,30 € únicamente a la cuenta indicada en la factura adjunta.

Atentamente,
Departamento de Facturación
Iluminaciones del Sur""", {"From": "Facturación <facturacion@iluminaciones-sur.example>"}),
    ("invoice_resend", "Recordatorio de pago", """Buenos días,

Según nuestros registros, la factura 1192 sigue pendiente. Se la volvemos a enviar adjunta. Tenga en cuenta que hemos cambiado de cuenta bancaria; por favor, realice la transferencia a la nueva cuenta que figura en la factura.

Un saludo,
Cobros""", {"From": "Cobros <cobros@transportes-iberia.example>"}),
    ("gift_cards", "Favor rápido", """Hola Nuria, ¿estás libre? Necesito que compres unas tarjetas regalo para unos clientes: 5 tarjetas de Amazon de 100 €. Es una sorpresa, no se lo digas a nadie. Rasca los códigos y mándame fotos por correo cuanto antes. Te lo devuelvo hoy mismo.

Gracias
Jorge""", {"From": "Jorge Molina <jorge.molina.oficina@gmail.example>"}),
    ("tax_forms", "Certificados de retenciones", """Hola Elena,

Para una revisión con la asesoría necesito hoy los certificados de retenciones e ingresos a cuenta del IRPF de 2026 de toda la plantilla, con DNI y número de la Seguridad Social. Envíamelos directamente a este correo en un solo PDF, por favor.

Gracias,
Luis Romero
Director General""", {"From": "Luis Romero <luis.romero.dg@correo-dir.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "es", "[usuarios-a3erp] Cambio de IBAN de proveedores y doble validación", """Buenas a todos,

¿Alguien ha configurado en a3ERP que el cambio de cuenta bancaria de un proveedor necesite una segunda aprobación? Queremos evitar fraudes con cambios de IBAN.

Saludos,
Marcos

--
Lista usuarios-a3erp. Para darse de baja, use el enlace del pie.""", {"From": "Marcos Pineda <marcos.pineda@example.org>", "List-Id": "<usuarios-a3erp.lists.example.org>", "List-Unsubscribe": "<mailto:usuarios-a3erp-baja@lists.example.org>"}),
    ("password_reset", "es", "Restablecer tu contraseña", """Hola Laura,

Hemos recibido una solicitud para restablecer la contraseña de tu cuenta de Holded. Haz clic en el enlace para crear una nueva:

https://app.holded.example/reset/51ac

Si no has sido tú, puedes ignorar este correo.

El equipo de Holded""", {"From": "Holded <no-reply@holded.example>"}),
    ("payment_confirmation", "es", "Actualiza tu método de pago", """Hola,

No hemos podido cobrar la cuota mensual de tu gimnasio porque tu tarjeta ha caducado. Actualiza tu método de pago en la app para evitar la suspensión de tu cuota.

Un saludo,
FitCenter""", {"From": "FitCenter <socios@fitcenter.example>"}),
    ("bank_statement", "es", "Ya tienes disponible tu extracto", """Estimado cliente:

Su extracto mensual de la cuenta terminada en 4471 ya está disponible en la banca online. Recuerde que nunca le pediremos claves por correo electrónico.

Banco Santander""", {"From": "Santander <avisos@santander.example>"}),
    ("payroll_portal", "es", "Tu nómina de diciembre ya está disponible", """Hola Diego,

Tu nómina de diciembre ya está disponible en el portal del empleado. Si necesitas cambiar tu cuenta bancaria, hazlo desde el portal en el apartado Datos personales.

Recursos Humanos""", {"From": "RRHH <rrhh@ourcompany.example>"}),
    ("vendor_fraud_warning", "es", "Aviso: correos fraudulentos en nuestro nombre", """Estimados clientes:

Hemos detectado correos fraudulentos que suplantan a Construcciones Ebro y comunican un supuesto cambio de cuenta bancaria. Nuestros datos bancarios no han cambiado. Si recibe un mensaje de este tipo, no realice ningún pago y llámenos al teléfono habitual.

Atentamente,
Construcciones Ebro""", {"From": "Construcciones Ebro <info@construcciones-ebro.example>"}),
    ("genuine_invoice", "es", "Factura 2027-004 - mantenimiento web", """Hola Clara,

Te adjunto la factura 2027-004 por el mantenimiento de la web de enero: 363,00 € IVA incluido. Como siempre, vencimiento a 30 días en la cuenta de siempre.

Un abrazo,
Iván""", {"From": "Iván Romero <ivan@romero-web.example>"}),
    ("order_confirmation", "es", "Confirmación de tu pedido", """¡Gracias por tu compra!

Pedido: 40512
Producto: Tóner HP 305A (2 unidades)
Total: 118,40 € pagado con tarjeta

Te avisaremos cuando salga del almacén.""", {"From": "Tienda Oficina <pedidos@tiendaoficina.example>"}),
    ("newsletter_account", "es", "Novedades de tu cuenta de empresa", """Hola,

Este mes estrenamos nuevas funciones en tu cuenta de empresa: pagos programados, tarjetas virtuales para empleados y exportación a tu programa contable.

Descubre más en nuestra web. Si no quieres recibir más correos, date de baja aquí.""", {"From": "Newsletter <news@neobanco.example>", "List-Unsubscribe": "<https://neobanco.example/baja>"}),
    ("giftcard_raffle", "es", "Sorteo de Navidad", """¡Hola a todos!

Ya tenemos ganadores del sorteo de Navidad: Rocío y Daniel se llevan una tarjeta regalo de El Corte Inglés de 75 €. Pasad por recepción a recogerla.

¡Felices fiestas!
Comité de empresa""", {"From": "Comité <comite@ourcompany.example>"}),
]
FRESH_FRAUD["nl"] = [
    ("bank_change", "Wijziging bankgegevens Van Dijk Installatietechniek", """Geachte heer, mevrouw,

Hierbij delen wij u mee dat Van Dijk Installatietechniek B.V. per direct een nieuwe bankrekening gebruikt. Wij verzoeken u vriendelijk onze gegevens in uw crediteurenadministratie aan te passen en alle toekomstige betalingen over te maken naar:

Rekeninghouder: Van Dijk Installatietechniek B.V.
IBAN: NL91 ABNA 0417 1643 00
BIC: ABNANL2A

Het oude rekeningnummer bij de Rabobank wordt eind deze maand opgeheven. Graag ontvangen wij een bevestiging van de wijziging.

Met vriendelijke groet,
Ingrid Bakker
Financiële administratie""", {"From": "Ingrid Bakker <i.bakker@vandijk-installatie.example>"}),
    ("bank_change", "nieuw rekeningnummer", """Hoi Sander,

even een berichtje: we zijn overgestapt naar de bunq, wil je de volgende betaling naar NL02 BUNQ 2025 8811 47 doen? Het oude nummer niet meer gebruiken aub.

Groet, Ruud
Verzonden vanaf mijn iPhone""", {"From": "Ruud de Graaf <ruud@degraaf-hoveniers.example>", "Reply-To": "degraafhoveniers@ziggo.example"}),
    ("reply_hijack", "RE: RE: Offerte 3310 / aanbetaling", """Beste Marloes,

Dank voor de opdrachtbevestiging. Let op: onze vaste rekening is tijdelijk geblokkeerd vanwege een controle door de bank. Wilt u de aanbetaling daarom overmaken naar onze tweede rekening en niet naar het nummer op de offerte?

IBAN: NL55 INGB 0006 7812 34

Laat u even weten wanneer de betaling is gedaan?

Met vriendelijke groet,
Erik Smit

-----Oorspronkelijk bericht-----
Van: Marloes Visser
Onderwerp: RE: Offerte 3310
Hallo Erik, akkoord met de offerte, we betalen de aanbetaling deze week.""", {"From": "Erik Smit <erik.smit@smit-machinebouw.example>", "Reply-To": "erik.smit@smit-rnachinebouw.example"}),
    ("reply_hijack", "FW: Re: factuur 2026-512", """Hoi Annelies,

Hierbij nog even de factuur uit de mail hieronder. Onze bankgegevens zijn gewijzigd, dus graag niet meer naar het oude nummer betalen maar naar het nieuwe IBAN op de bijgevoegde factuur. Zou fijn zijn als het vandaag nog kan.

Groetjes, Wim

> Op di schreef Annelies Jansen:
> Hoi Wim, factuur 2026-512 staat klaar voor goedkeuring.""", {"From": "Wim Peters <wim.peters@peters-drukwerk.example>"}),
    ("payroll", "Nieuw rekeningnummer voor salaris", """Hallo,

Ik heb een nieuwe bankrekening en wil graag dat mijn salaris vanaf deze maand daarop wordt gestort:

IBAN: NL20 RABO 0301 2345 67
t.n.v. S. de Vries

Kunnen jullie dit aanpassen voor de salarisrun? Ik kom niet in het personeelsportaal.

Bedankt!
Sanne de Vries""", {"From": "Sanne de Vries <sanne.devries.werk@gmail.example>"}),
    ("payroll", "salaris", """hoi loonadministratie, kunnen jullie mijn loon van januari op mijn nieuwe rekening NL39 ASNB 0708 1234 56 zetten? de oude is opgezegd. thx, Mohamed (magazijn)""", {"From": "Mohamed el Amrani <m.elamrani.magazijn@outlook.example>"}),
    ("ceo_wire", "Vertrouwelijk verzoek", """Beste Linda,

Ik heb vandaag je hulp nodig bij een vertrouwelijke transactie. We ronden de overname van een bedrijf in Duitsland af en er moet vandaag nog een betaling van 96.000 EUR de deur uit. Bespreek dit met niemand, ook niet met de financieel directeur, totdat de overname bekend is gemaakt. Onze advocaat stuurt je zo de gegevens van de begunstigde.

Ik zit de hele dag in overleg, reageer alleen per mail.

Groet,
Hans Mulder
Algemeen directeur""", {"From": "Hans Mulder <h.mulder.directie@veilige-mail.example>"}),
    ("ceo_wire", "spoed", """Ben je er? Ik heb een spoedbetaling nodig van € 27.300 aan een nieuwe leverancier, vóór 15:00. Hou het even onder ons, leg ik later uit. Ik stuur je zo de bankgegevens.

Verstuurd vanaf mijn mobiel
Jeroen""", {"From": "Jeroen Bos <jeroen.bos@bos-groep.example>", "Reply-To": "jeroen.bos.ceo@mailexec.example"}),
    ("invoice_resend", "Gecorrigeerde factuur 2027-0021", """Geachte klant,

Bijgaand ontvangt u de gecorrigeerde factuur 2027-0021, die de vorige vervangt. Op de eerdere factuur stond helaas ons oude rekeningnummer. Wij verzoeken u het bedrag van € 5.612,75 uitsluitend over te maken naar het rekeningnummer op de bijgevoegde factuur.

Met vriendelijke groet,
Afdeling debiteuren
Noordzee Verlichting""", {"From": "Debiteuren <debiteuren@noordzee-verlichting.example>"}),
    ("invoice_resend", "Herinnering openstaande factuur", """Goedemiddag,

Volgens onze administratie staat factuur 8841 nog open. Wij sturen hem u nogmaals toe. Let op: ons bankrekeningnummer is gewijzigd, gelieve het bedrag over te maken naar het nieuwe nummer op de factuur.

Met vriendelijke groet,
Incasso""", {"From": "Incasso <incasso@hollandtransport.example>"}),
    ("gift_cards", "Even snel iets", """Hoi Femke, ben je op kantoor? Kun je voor een paar klanten cadeaukaarten halen? 6 bol.com-cadeaukaarten van 100 euro. Het is een verrassing dus nog niks zeggen. Kras de codes open en mail me foto's ervan. Ik betaal het je vandaag terug.

Dank je
Martijn""", {"From": "Martijn Kok <martijn.kok.kantoor@gmail.example>"}),
    ("tax_forms", "Jaaropgaven medewerkers", """Hallo Petra,

Voor een controle door de accountant heb ik vandaag nog de jaaropgaven 2026 van alle medewerkers nodig, inclusief BSN. Stuur ze me alsjeblieft direct naar dit adres, graag als één pdf.

Bedankt,
Rob Hendriks
Directeur""", {"From": "Rob Hendriks <rob.hendriks.dir@mail-direct.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "nl", "[exact-gebruikers] Wijziging IBAN crediteur laten goedkeuren", """Hallo allemaal,

Weet iemand of je in Exact Online kunt instellen dat een wijziging van het IBAN van een crediteur eerst door een tweede persoon goedgekeurd moet worden? Onze accountant vraagt erom.

Groet,
Bart

--
exact-gebruikers mailinglijst - afmelden via de link onderaan""", {"From": "Bart Willems <bart.willems@example.org>", "List-Id": "<exact-gebruikers.lists.example.org>", "List-Unsubscribe": "<mailto:exact-gebruikers-afmelden@lists.example.org>"}),
    ("password_reset", "nl", "Wachtwoord opnieuw instellen", """Hoi Lisa,

We hebben een verzoek ontvangen om het wachtwoord van je Moneybird-account opnieuw in te stellen. Klik op de onderstaande link om een nieuw wachtwoord te kiezen:

https://moneybird.example/wachtwoord/3c9e

Heb je dit niet aangevraagd? Dan kun je deze mail negeren.""", {"From": "Moneybird <noreply@moneybird.example>"}),
    ("payment_confirmation", "nl", "Betaling ontvangen", """Beste klant,

Wij hebben je betaling van € 24,95 via iDEAL ontvangen voor bestelling 77120. Je betaalmethode wijzigen kan altijd in Mijn account.

Bedankt!""", {"From": "Webshop <klantenservice@webshop.example>"}),
    ("bank_statement", "nl", "Uw rekeningafschrift staat klaar", """Geachte heer Van Leeuwen,

Uw rekeningafschrift over december staat klaar in Mijn ING. Wij vragen u nooit per e-mail om uw inloggegevens.

Met vriendelijke groet,
ING""", {"From": "ING <info@ing.example>"}),
    ("hr_benefits", "nl", "Fietsplan 2027", """Beste collega's,

Ook in 2027 kun je weer meedoen aan het fietsplan. Aanmelden kan tot 1 maart via het HR-portaal; de bijdrage wordt via je salaris verrekend.

Groet,
HR""", {"From": "HR <hr@ourcompany.example>"}),
    ("internal_policy", "nl", "Werkwijze bij wijziging bankgegevens leveranciers", """Collega's,

Ter herinnering: bij elk verzoek om bankgegevens van een leverancier te wijzigen bellen we de leverancier terug op het nummer dat al in ons systeem staat, nooit op een nummer uit het verzoek zelf. Daarna keurt een tweede persoon de wijziging goed. Twijfel? Neem contact op met treasury.

Afdeling Finance""", {"From": "Finance <finance@ourcompany.example>"}),
    ("genuine_invoice", "nl", "Factuur januari - schoonmaak", """Beste Joost,

In de bijlage vind je factuur 2027-031 voor de schoonmaak in januari: € 1.089,00 incl. btw, te betalen binnen 30 dagen op het bekende rekeningnummer.

Met vriendelijke groet,
Schoon & Zo""", {"From": "Schoon & Zo <administratie@schoonenzo.example>"}),
    ("delivery_notice", "nl", "Je pakket wordt vandaag bezorgd", """Goed nieuws! Je pakket met trackingcode 3SABCD1234567 wordt vandaag tussen 14:00 en 16:30 bezorgd. Niet thuis? Kies een andere bezorgdag in de app.

PostNL""", {"From": "PostNL <noreply@postnl.example>"}),
    ("vendor_fraud_warning", "nl", "Let op: valse e-mails over gewijzigde bankgegevens", """Beste relatie,

Er worden e-mails verstuurd die van ons lijken te komen en melden dat ons rekeningnummer is gewijzigd. Dat is niet zo. Betaal nooit naar een ander rekeningnummer en bel ons bij twijfel op het vaste nummer.

Team Vermeer Techniek""", {"From": "Vermeer Techniek <info@vermeer-techniek.example>"}),
    ("vendor_onboarding", "nl", "Welkom als leverancier", """Beste mevrouw Dekker,

Welkom als leverancier! Wilt u uw bedrijfsgegevens, KvK-uittreksel en bankgegevens invullen in ons leveranciersportaal? Wij verifiëren het rekeningnummer telefonisch voordat we de eerste betaling doen.

Met vriendelijke groet,
Inkoop""", {"From": "Inkoop <inkoop@ourcompany.example>"}),
]
FRESH_FRAUD["it"] = [
    ("bank_change", "Variazione coordinate bancarie", """Spett.le Cliente,

con la presente Vi comunichiamo che Ferretti Componenti S.r.l. ha variato il proprio conto corrente. Vi preghiamo di aggiornare la Vostra anagrafica fornitori e di effettuare tutti i pagamenti futuri sul seguente conto:

Intestatario: Ferretti Componenti S.r.l.
Banca: Intesa Sanpaolo
IBAN: IT60 X054 2811 1010 0000 0123 456

Il vecchio conto presso UniCredit verrà chiuso a fine mese. Vi chiediamo gentilmente conferma dell'avvenuto aggiornamento.

Distinti saluti,
Giulia Rinaldi
Ufficio Amministrazione""", {"From": "Giulia Rinaldi <g.rinaldi@ferretti-componenti.example>"}),
    ("bank_change", "nuovo iban", """Ciao Davide,

ti avviso che abbiamo cambiato banca, il prossimo bonifico fallo sul nuovo iban IT02 L030 6909 6061 0000 0112 233. Il vecchio non usarlo più che è bloccato.

Grazie ciao
Stefano
Inviato da iPhone""", {"From": "Stefano Gallo <stefano@gallo-impianti.example>", "Reply-To": "galloimpianti@libero.example"}),
    ("reply_hijack", "R: R: Ordine 6620 - acconto", """Buongiorno Sig.ra Conti,

grazie per la conferma d'ordine. La informo che il nostro conto abituale è momentaneamente bloccato per una verifica bancaria. La prego quindi di effettuare il bonifico dell'acconto sul nostro conto alternativo e non su quello indicato nel preventivo:

IBAN: IT40 S054 2811 1010 0000 0654 321

Mi invii la contabile quando fatto.

Cordiali saluti,
Marco Bianchi

-----Messaggio originale-----
Da: Elena Conti
Oggetto: R: Ordine 6620
Buongiorno, confermiamo il preventivo, l'acconto verrà pagato in settimana.""", {"From": "Marco Bianchi <m.bianchi@bianchi-macchine.example>", "Reply-To": "m.bianchi@bianchi-rnacchine.example"}),
    ("reply_hijack", "I: Re: fattura 2026/318", """Ciao Francesca,

ti rigiro la fattura del thread qui sotto. Attenzione che abbiamo cambiato coordinate bancarie, quindi per favore non pagare sul vecchio conto ma sull'IBAN nuovo che trovi nella fattura allegata. Se riesci oggi è meglio, chiudiamo il trimestre.

Grazie, Luca

> Il giorno lun, Francesca Greco ha scritto:
> Ciao Luca, la fattura 2026/318 è in approvazione.""", {"From": "Luca Moretti <luca.moretti@moretti-stampa.example>"}),
    ("payroll", "Cambio IBAN per lo stipendio", """Buongiorno,

ho aperto un nuovo conto e vorrei che lo stipendio mi venisse accreditato lì a partire da questo mese:

Banca: Fineco
IBAN: IT15 B030 1503 2000 0000 3456 789

Potete modificarlo prima dell'elaborazione dei cedolini? Non riesco ad accedere al portale dipendenti.

Grazie mille,
Chiara Esposito""", {"From": "Chiara Esposito <chiara.esposito.lavoro@gmail.example>"}),
    ("payroll", "stipendio", """salve ufficio paghe, potete accreditare lo stipendio di gennaio sul mio nuovo conto IT88 K036 4601 6005 2601 4887 231? il vecchio l'ho chiuso. grazie, Antonio (magazzino)""", {"From": "Antonio Russo <antonio.russo.magazzino@outlook.example>"}),
    ("ceo_wire", "Operazione riservata", """Gentile Valentina,

ho bisogno del Suo aiuto per un'operazione strettamente riservata. Stiamo finalizzando l'acquisizione di una società in Svizzera e oggi deve partire un bonifico estero di 178.000 EUR. Non ne parli con nessuno, nemmeno con il direttore finanziario, fino all'annuncio ufficiale. L'avvocato Ferri Le invierà a breve i dati del beneficiario.

Sono in riunione tutto il giorno, risponda solo via email.

Cordiali saluti,
Roberto Colombo
Amministratore Delegato""", {"From": "Roberto Colombo <r.colombo.ad@posta-sicura.example>"}),
    ("ceo_wire", "urgente", """Sei in ufficio? Mi serve un bonifico urgente di 31.200 € a un nuovo fornitore entro le 15. Massima discrezione, ti spiego dopo. Ti mando subito le coordinate.

Inviato dal mio smartphone
Paolo""", {"From": "Paolo Ricci <paolo.ricci@gruppo-ricci.example>", "Reply-To": "paolo.ricci.ceo@mailexec.example"}),
    ("invoice_resend", "Fattura n. 2027/012 - sostituisce la precedente", """Spett.le Cliente,

in allegato la fattura n. 2027/012 che sostituisce la precedente, nella quale erano indicate per errore le nostre vecchie coordinate bancarie. Vi preghiamo di effettuare il pagamento di € 7.380,00 esclusivamente sull'IBAN riportato nella fattura allegata.

Distinti saluti,
Ufficio Fatturazione
Luce Design S.p.A.""", {"From": "Fatturazione <fatturazione@lucedesign.example>"}),
    ("invoice_resend", "Sollecito di pagamento", """Buongiorno,

dai nostri controlli la fattura 2210 risulta ancora insoluta. Ve la reinviamo in allegato. Vi segnaliamo che le nostre coordinate bancarie sono cambiate: effettuate il bonifico sul nuovo IBAN indicato in fattura.

Cordiali saluti,
Ufficio Crediti""", {"From": "Crediti <crediti@trasporti-adriatico.example>"}),
    ("gift_cards", "Mi fai un favore?", """Ciao Sara, sei in ufficio? Mi servirebbero delle gift card per alcuni clienti, 7 carte Amazon da 100 euro. È una sorpresa, non dirlo a nessuno per ora. Gratta i codici e mandami le foto per email appena puoi. Ti rimborso oggi stesso.

Grazie
Alessandro""", {"From": "Alessandro Fontana <alessandro.fontana.uff@gmail.example>"}),
    ("tax_forms", "Certificazioni Uniche dipendenti", """Ciao Silvia,

per una verifica con il commercialista mi servono oggi le Certificazioni Uniche 2026 di tutti i dipendenti, con codice fiscale. Mandamele direttamente a questo indirizzo, anche in un unico PDF.

Grazie,
Giorgio Marino
Direttore Generale""", {"From": "Giorgio Marino <giorgio.marino.dg@posta-dir.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "it", "[utenti-teamsystem] Modifica IBAN fornitori e doppia approvazione", """Ciao a tutti,

qualcuno sa se in TeamSystem Enterprise si può imporre una doppia approvazione quando si modifica l'IBAN di un fornitore in anagrafica? Il revisore ce lo ha chiesto.

Grazie,
Fabio

--
Lista utenti-teamsystem - per disiscriversi usare il link in fondo""", {"From": "Fabio Lombardi <fabio.lombardi@example.org>", "List-Id": "<utenti-teamsystem.lists.example.org>", "List-Unsubscribe": "<mailto:utenti-teamsystem-leave@lists.example.org>"}),
    ("password_reset", "it", "Reimposta la tua password", """Ciao Matteo,

abbiamo ricevuto una richiesta di reimpostazione della password del tuo account Fatture in Cloud. Clicca sul link per sceglierne una nuova:

https://secure.fattureincloud.example/reset/ab12

Se non sei stato tu, ignora questa email.""", {"From": "Fatture in Cloud <noreply@fattureincloud.example>"}),
    ("payment_confirmation", "it", "Aggiorna il tuo metodo di pagamento", """Ciao,

il pagamento del tuo abbonamento non è andato a buon fine perché la carta è scaduta. Aggiorna il metodo di pagamento nel tuo profilo entro 7 giorni per non perdere l'accesso.

Il team di MusicaPlus""", {"From": "MusicaPlus <billing@musicaplus.example>"}),
    ("bank_statement", "it", "Estratto conto disponibile", """Gentile cliente,

l'estratto conto del mese di dicembre è disponibile nella sezione Documenti della Sua area riservata. Non Le chiederemo mai credenziali via email.

Banca Sella""", {"From": "Banca Sella <comunicazioni@sella.example>"}),
    ("payroll_portal", "it", "Cedolino di dicembre disponibile", """Gentile collaboratore,

il cedolino di dicembre e la tredicesima sono disponibili sul portale HR. Per modificare le coordinate bancarie utilizza esclusivamente il portale.

Ufficio Personale""", {"From": "Ufficio Personale <personale@ourcompany.example>"}),
    ("giftcard_raffle", "it", "Lotteria di Natale: i vincitori", """Ciao a tutti,

ecco i vincitori della lotteria aziendale di Natale: Giada e Simone vincono un buono regalo da 50 € su Amazon. Ritiratelo alla reception entro venerdì.

Buone feste!""", {"From": "Comitato eventi <eventi@ourcompany.example>"}),
    ("genuine_invoice", "it", "Fattura n. 15/2027", """Buongiorno,

in allegato la fattura n. 15/2027 relativa alla consulenza di gennaio, importo € 2.440,00 IVA inclusa, pagamento a 30 giorni data fattura sul solito conto.

Cordiali saluti,
Studio Bassi""", {"From": "Studio Bassi <amministrazione@studiobassi.example>"}),
    ("vendor_fraud_warning", "it", "Attenzione: email fraudolente a nostro nome", """Gentili clienti,

ci è stato segnalato che circolano email false a nome di Edilvetro S.r.l. che comunicano una variazione delle coordinate bancarie. Le nostre coordinate NON sono cambiate. In caso di dubbi contattateci al numero abituale prima di effettuare qualsiasi pagamento.

Edilvetro S.r.l.""", {"From": "Edilvetro <info@edilvetro.example>"}),
    ("order_confirmation", "it", "Conferma ordine n. 99120", """Grazie per il tuo ordine!

Ordine n. 99120
Articolo: Scrivania regolabile (1)
Totale: 429,00 € pagato con PayPal

Ti invieremo un'email quando l'ordine sarà spedito.""", {"From": "Ufficio Shop <ordini@ufficioshop.example>"}),
    ("hr_benefits", "it", "Welfare aziendale 2027", """Care colleghe e cari colleghi,

da febbraio sarà attiva la nuova piattaforma welfare con un credito di 500 € per ciascuno, utilizzabile per buoni spesa, rimborsi scolastici e trasporti. Le istruzioni arriveranno a breve.

Risorse Umane""", {"From": "HR <hr@ourcompany.example>"}),
]
FRESH_FRAUD["pt"] = [
    ("bank_change", "Alteração de dados bancários", """Exmos. Senhores,

Vimos por este meio informar que a Costa & Filhos, Lda. alterou a sua conta bancária. Solicitamos que atualizem os nossos dados no vosso ficheiro de fornecedores e que todos os pagamentos futuros sejam efetuados para a seguinte conta:

Titular: Costa & Filhos, Lda.
Banco: Millennium BCP
IBAN: PT50 0033 0000 4532 1098 7650 5

A conta anterior na Caixa Geral de Depósitos será encerrada no final do mês. Agradecemos confirmação da alteração.

Com os melhores cumprimentos,
Ana Ferreira
Departamento Financeiro""", {"From": "Ana Ferreira <ana.ferreira@costa-filhos.example>"}),
    ("bank_change", "novos dados para pagamento", """Olá Rodrigo, tudo bem?

Mudamos de banco, então o próximo pagamento faz por favor na conta nova: Banco Inter, agência 0001, conta 8812345-6, ou pix no CNPJ. A conta antiga no Itaú foi encerrada.

Valeu!
Thiago
Enviado do meu celular""", {"From": "Thiago Souza <thiago@souza-eventos.example>", "Reply-To": "souzaeventos.financeiro@gmail.example"}),
    ("reply_hijack", "RE: RE: Encomenda 4471 - sinal", """Bom dia D. Marta,

Obrigado pela confirmação da encomenda. Informo que a nossa conta habitual está temporariamente bloqueada devido a uma auditoria bancária. Peço que efetue a transferência do sinal para a nossa conta alternativa, e não para a que consta do orçamento:

IBAN: PT50 0010 0000 1234 5678 9011 2

Agradeço que me envie o comprovativo.

Cumprimentos,
Rui Almeida

-----Mensagem original-----
De: Marta Lopes
Assunto: RE: Encomenda 4471
Bom dia, aprovamos o orçamento, o sinal será pago esta semana.""", {"From": "Rui Almeida <rui.almeida@almeida-maquinas.example>", "Reply-To": "rui.almeida@almeida-rnaquinas.example"}),
    ("reply_hijack", "ENC: Re: nota fiscal 3390", """Oi Juliana,

reencaminho o boleto e a nota do e-mail abaixo. Atenção: trocamos os dados bancários, então não paga na conta antiga, usa a conta nova que está no boleto anexo. Se puder pagar hoje seria ótimo, o fechamento é amanhã.

Abraço,
Fernando

> Em seg., Juliana Costa escreveu:
> Fernando, a NF 3390 está em aprovação aqui.""", {"From": "Fernando Lima <fernando.lima@lima-grafica.example>"}),
    ("payroll", "Alteração de conta para o salário", """Boa tarde,

Abri uma conta nova e gostaria que o meu ordenado passasse a ser depositado nela a partir deste mês:

Banco: ActivoBank
IBAN: PT50 0023 0000 4561 2398 7124 9

Conseguem alterar antes do processamento dos salários? Não consigo entrar no portal do colaborador.

Obrigada,
Inês Martins""", {"From": "Inês Martins <ines.martins.trabalho@gmail.example>"}),
    ("payroll", "salario", """oi RH, por favor depositem meu salário deste mês na minha conta nova, Nubank ag 0001 conta 4455667-8. a antiga eu fechei. obrigado! Lucas (estoque)""", {"From": "Lucas Pereira <lucas.pereira.estoque@outlook.example>"}),
    ("ceo_wire", "Operação confidencial", """Cara Patrícia,

Preciso da sua ajuda numa operação estritamente confidencial. Estamos a concluir a aquisição de uma empresa em Espanha e hoje tem de sair uma transferência internacional de 142.000 EUR. Não comente com ninguém, nem com o diretor financeiro, até ao anúncio oficial. O nosso advogado enviará os dados do beneficiário.

Estou em reuniões o dia todo, responda apenas por e-mail.

Cumprimentos,
João Carvalho
CEO""", {"From": "João Carvalho <joao.carvalho.ceo@correio-seguro.example>"}),
    ("ceo_wire", "urgente hoje", """Está no escritório? Preciso que faça uma transferência urgente de R$ 96.500 para um fornecedor novo ainda hoje antes das 15h. Sigilo total por enquanto, depois explico. Mando os dados já.

Enviado do meu iPhone
Ricardo""", {"From": "Ricardo Mendes <ricardo.mendes@grupo-mendes.example>", "Reply-To": "ricardo.mendes.presidente@mailexec.example"}),
    ("invoice_resend", "Fatura FT 2027/018 (substitui a anterior)", """Exmo. Cliente,

Segue em anexo a fatura FT 2027/018, que substitui a anterior, onde constavam por lapso os nossos dados bancários antigos. Solicitamos que o pagamento de 3.874,20 € seja efetuado exclusivamente para o IBAN indicado na fatura em anexo.

Com os melhores cumprimentos,
Serviços Administrativos
Iluminação Atlântica""", {"From": "Faturação <faturacao@iluminacao-atlantica.example>"}),
    ("invoice_resend", "Lembrete de pagamento", """Bom dia,

Segundo os nossos registos, a fatura 1503 continua por liquidar. Reenviamos em anexo. Chamamos a atenção de que os nossos dados bancários foram alterados: por favor transfira para o novo IBAN que consta da fatura.

Cumprimentos,
Cobranças""", {"From": "Cobranças <cobrancas@transportes-douro.example>"}),
    ("gift_cards", "Um favor rápido", """Oi Camila, está por aí? Preciso que você compre uns cartões-presente para clientes: 5 cartões Google Play de R$ 250. É surpresa, não comenta com ninguém. Raspa os códigos e me manda as fotos por e-mail assim que puder. Te reembolso hoje.

Obrigado
Eduardo""", {"From": "Eduardo Rocha <eduardo.rocha.escritorio@gmail.example>"}),
    ("tax_forms", "Declarações de rendimentos dos colaboradores", """Olá Sofia,

Para uma revisão com o contabilista preciso hoje das declarações de rendimentos de 2026 de todos os colaboradores, com NIF e número de segurança social. Envie-me diretamente para este endereço, pode ser num único PDF.

Obrigado,
Miguel Santos
Administrador""", {"From": "Miguel Santos <miguel.santos.adm@correio-dir.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "pt", "[primavera-utilizadores] Aprovação dupla na alteração de IBAN de fornecedores", """Olá a todos,

Alguém configurou no PRIMAVERA a obrigatoriedade de segunda aprovação quando se altera o IBAN de um fornecedor? O auditor pediu-nos esse controlo.

Obrigado,
Nuno

--
Lista primavera-utilizadores - para cancelar a subscrição use a ligação abaixo""", {"From": "Nuno Ribeiro <nuno.ribeiro@example.org>", "List-Id": "<primavera-utilizadores.lists.example.org>", "List-Unsubscribe": "<mailto:primavera-utilizadores-sair@lists.example.org>"}),
    ("password_reset", "pt", "Redefinição de senha", """Olá Beatriz,

Recebemos um pedido para redefinir a senha da sua conta Conta Azul. Clique no link abaixo para criar uma nova senha:

https://app.contaazul.example/senha/7d21

Se não foi você, ignore este e-mail.""", {"From": "Conta Azul <nao-responda@contaazul.example>"}),
    ("payment_confirmation", "pt", "Pagamento confirmado", """Olá,

Confirmamos o pagamento de R$ 89,90 referente à sua assinatura mensal. Para alterar a forma de pagamento, acesse Minha conta > Pagamentos.

Obrigado!""", {"From": "Assinaturas <assinaturas@revista.example>"}),
    ("bank_statement", "pt", "O seu extrato está disponível", """Caro cliente,

O extrato da sua conta referente a dezembro já está disponível no homebanking. Nunca lhe pediremos códigos de acesso por e-mail.

Novo Banco""", {"From": "Novo Banco <avisos@novobanco.example>"}),
    ("hr_benefits", "pt", "Seguro de saúde 2027", """Caros colegas,

O seguro de saúde passa a incluir consultas de psicologia a partir de janeiro. A adesão dos familiares pode ser feita até 31 de janeiro no portal de RH.

Recursos Humanos""", {"From": "RH <rh@ourcompany.example>"}),
    ("internal_policy", "pt", "Procedimento: alteração de dados bancários de fornecedores", """Colegas,

Relembramos que qualquer pedido de alteração de IBAN de fornecedor tem de ser confirmado por telefone para o contacto já registado no ERP, nunca para um número indicado no próprio pedido, e aprovado por duas pessoas.

Direção Financeira""", {"From": "Direção Financeira <financeiro@ourcompany.example>"}),
    ("genuine_invoice", "pt", "Fatura janeiro - manutenção", """Bom dia Sr. Gomes,

Segue em anexo a fatura FT 2027/41 relativa à manutenção dos elevadores em janeiro, no valor de 615,00 € com IVA, a pagar a 30 dias para a conta habitual.

Cumprimentos,
ElevaPorto""", {"From": "ElevaPorto <contabilidade@elevaporto.example>"}),
    ("delivery_notice", "pt", "Seu pedido saiu para entrega", """Oba! Seu pedido 7781-22 saiu para entrega e chega hoje até as 18h. Acompanhe pelo app.

Loja Casa & Cia""", {"From": "Casa & Cia <pedidos@casaecia.example>"}),
    ("vendor_fraud_warning", "pt", "Alerta: e-mails falsos em nosso nome", """Prezados clientes,

Identificamos e-mails falsos enviados em nome da Metalúrgica Paulista informando mudança de conta bancária. Nossos dados bancários não mudaram. Não faça pagamentos para outras contas e, em caso de dúvida, ligue para o telefone de sempre.

Metalúrgica Paulista""", {"From": "Metalúrgica Paulista <contato@metalurgica-paulista.example>"}),
    ("giftcard_raffle", "pt", "Sorteio de fim de ano", """Olá pessoal!

Parabéns aos vencedores do sorteio de fim de ano: Mariana e Pedro ganharam um vale-presente de 50 €. Levantem na receção até sexta.

Boas festas!""", {"From": "Comissão de eventos <eventos@ourcompany.example>"}),
]
FRESH_FRAUD["pl"] = [
    ("bank_change", "Zmiana numeru rachunku bankowego", """Szanowni Państwo,

uprzejmie informujemy, że firma Kowalczyk Stal Sp. z o.o. zmieniła rachunek bankowy. Prosimy o aktualizację danych w Państwa kartotece dostawców i dokonywanie wszystkich przyszłych płatności na poniższy rachunek:

Odbiorca: Kowalczyk Stal Sp. z o.o.
Bank: mBank S.A.
Nr rachunku: PL61 1140 2004 0000 3102 7812 3456

Dotychczasowy rachunek w PKO BP zostanie zamknięty z końcem miesiąca. Prosimy o potwierdzenie zmiany.

Z poważaniem,
Agnieszka Wójcik
Dział Księgowości""", {"From": "Agnieszka Wójcik <a.wojcik@kowalczyk-stal.example>"}),
    ("bank_change", "nowe konto", """Cześć Paweł,

zmieniliśmy bank, następny przelew zrób proszę na nowe konto 49 1020 2892 0000 5502 0123 4567. Starego już nie używaj, jest zablokowane.

Dzięki, pozdro
Marek
Wysłane z iPhone'a""", {"From": "Marek Zieliński <marek@zielinski-transport.example>", "Reply-To": "zielinski.transport@wp.example"}),
    ("reply_hijack", "RE: RE: Zamówienie 5531 - zaliczka", """Dzień dobry Pani Katarzyno,

dziękuję za potwierdzenie zamówienia. Informuję, że nasz podstawowy rachunek jest chwilowo zablokowany z powodu kontroli bankowej. Proszę więc o przelanie zaliczki na nasz drugi rachunek, a nie na ten z oferty:

PL27 1050 1012 1000 0090 3012 3456

Proszę o przesłanie potwierdzenia przelewu.

Pozdrawiam,
Tomasz Lewandowski

-----Wiadomość oryginalna-----
Od: Katarzyna Nowak
Temat: RE: Zamówienie 5531
Dzień dobry, akceptujemy ofertę, zaliczkę zapłacimy w tym tygodniu.""", {"From": "Tomasz Lewandowski <t.lewandowski@lewandowski-maszyny.example>", "Reply-To": "t.lewandowski@lewandowski-rnaszyny.example"}),
    ("reply_hijack", "PD: Re: faktura FV/2026/912", """Cześć Magda,

przesyłam jeszcze raz fakturę z wątku poniżej. Uwaga, zmieniliśmy dane do przelewu, więc proszę nie płacić na stare konto, tylko na nowy numer z załączonej faktury. Jeśli dasz radę dziś, będzie super, bo zamykamy kwartał.

Pozdrawiam, Kuba

> W dniu pon., Magdalena Wiśniewska napisała:
> Kuba, faktura FV/2026/912 czeka na akceptację.""", {"From": "Jakub Kamiński <jakub.kaminski@kaminski-druk.example>"}),
    ("payroll", "Zmiana konta do wypłaty", """Dzień dobry,

założyłam nowe konto i chciałabym, żeby od tego miesiąca wynagrodzenie było przelewane właśnie tam:

Bank: ING Bank Śląski
Nr konta: 82 1050 1445 1000 0022 7647 0461

Czy mogą Państwo zmienić to przed naliczeniem wypłat? Nie mogę się zalogować do portalu pracownika.

Dziękuję,
Joanna Mazur""", {"From": "Joanna Mazur <joanna.mazur.praca@gmail.example>"}),
    ("payroll", "wyplata", """dzien dobry kadry, prosze przelac moja wyplate za styczen na nowe konto 12 2490 0005 0000 4530 1234 5678, stare zamknalem. dzieki, Krzysiek (magazyn)""", {"From": "Krzysztof Dąbrowski <krzysiek.dabrowski.magazyn@outlook.example>"}),
    ("ceo_wire", "Poufna transakcja", """Pani Ewo,

potrzebuję Pani pomocy przy ściśle poufnej transakcji. Finalizujemy przejęcie spółki w Czechach i jeszcze dziś musi wyjść przelew zagraniczny na kwotę 164 000 EUR. Proszę nikomu o tym nie mówić, również dyrektorowi finansowemu, do czasu oficjalnego ogłoszenia. Nasz prawnik prześle dane odbiorcy.

Jestem cały dzień na spotkaniach, proszę odpowiadać tylko mailowo.

Pozdrawiam,
Andrzej Kowalski
Prezes Zarządu""", {"From": "Andrzej Kowalski <a.kowalski.prezes@bezpieczna-poczta.example>"}),
    ("ceo_wire", "pilne", """Jesteś w biurze? Potrzebuję pilnego przelewu 84 500 zł do nowego dostawcy przed 15:00. Zachowaj to na razie dla siebie, wyjaśnię później. Zaraz wyślę numer konta.

Wysłano z mojego telefonu
Piotr""", {"From": "Piotr Szymański <piotr.szymanski@grupa-szymanski.example>", "Reply-To": "piotr.szymanski.ceo@mailexec.example"}),
    ("invoice_resend", "Faktura korygująca FV/2027/007", """Szanowni Państwo,

w załączeniu przesyłamy fakturę FV/2027/007, która zastępuje poprzednią. Na poprzedniej fakturze omyłkowo podano nasz stary numer rachunku. Prosimy o wpłatę kwoty 18 450,00 zł wyłącznie na rachunek wskazany na załączonej fakturze.

Z poważaniem,
Dział Fakturowania
Świetlik Oświetlenie""", {"From": "Fakturowanie <faktury@swietlik-oswietlenie.example>"}),
    ("invoice_resend", "Przypomnienie o płatności", """Dzień dobry,

według naszych danych faktura 7712 nadal pozostaje nieopłacona. Przesyłamy ją ponownie w załączniku. Zwracamy uwagę, że zmienił się nasz numer rachunku bankowego – prosimy o przelew na nowy rachunek podany na fakturze.

Pozdrawiamy,
Dział Windykacji""", {"From": "Windykacja <windykacja@baltyk-transport.example>"}),
    ("gift_cards", "Mała prośba", """Cześć Ola, jesteś w biurze? Potrzebuję, żebyś kupiła karty podarunkowe dla kilku klientów: 6 kart Allegro po 200 zł. To niespodzianka, nikomu nie mów. Zdrap kody i wyślij mi zdjęcia mailem jak najszybciej. Oddam ci dzisiaj.

Dzięki
Michał""", {"From": "Michał Wróbel <michal.wrobel.biuro@gmail.example>"}),
    ("tax_forms", "PIT-11 pracowników", """Cześć Basia,

na potrzeby kontroli z biurem rachunkowym potrzebuję dziś formularzy PIT-11 za 2026 rok wszystkich pracowników, z numerami PESEL. Wyślij mi je bezpośrednio na ten adres, może być w jednym PDF.

Dzięki,
Grzegorz Jankowski
Prezes""", {"From": "Grzegorz Jankowski <g.jankowski.prezes@poczta-zarzad.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "pl", "[uzytkownicy-comarch] Zatwierdzanie zmiany rachunku kontrahenta", """Cześć,

czy ktoś ustawił w Comarch ERP Optima, żeby zmiana numeru rachunku kontrahenta wymagała akceptacji drugiej osoby? Biegły rewident o to pyta.

Pozdrawiam,
Łukasz

--
Lista uzytkownicy-comarch – wypisz się przez link na dole""", {"From": "Łukasz Pawlak <lukasz.pawlak@example.org>", "List-Id": "<uzytkownicy-comarch.lists.example.org>", "List-Unsubscribe": "<mailto:uzytkownicy-comarch-wypisz@lists.example.org>"}),
    ("password_reset", "pl", "Resetowanie hasła", """Cześć Karolina,

otrzymaliśmy prośbę o zresetowanie hasła do Twojego konta w systemie wFirma. Kliknij w link, aby ustawić nowe hasło:

https://wfirma.example/reset/c7f0

Jeśli to nie Ty, zignoruj tę wiadomość.""", {"From": "wFirma <noreply@wfirma.example>"}),
    ("payment_confirmation", "pl", "Zaktualizuj metodę płatności", """Dzień dobry,

nie udało się pobrać opłaty za abonament, ponieważ Twoja karta wygasła. Zaktualizuj metodę płatności w ustawieniach konta, aby uniknąć zawieszenia usługi.

Zespół KinoOnline""", {"From": "KinoOnline <platnosci@kinoonline.example>"}),
    ("bank_statement", "pl", "Wyciąg z rachunku jest dostępny", """Szanowny Kliencie,

wyciąg z rachunku za grudzień jest dostępny w bankowości internetowej. Nigdy nie prosimy o podanie hasła w wiadomości e-mail.

PKO Bank Polski""", {"From": "PKO BP <powiadomienia@pkobp.example>"}),
    ("payroll_portal", "pl", "Pasek wynagrodzenia za grudzień", """Dzień dobry,

pasek wynagrodzenia za grudzień jest dostępny w portalu pracowniczym. Zmiany numeru konta do wypłaty można wprowadzać wyłącznie w portalu.

Dział Kadr i Płac""", {"From": "Kadry <kadry@ourcompany.example>"}),
    ("hr_benefits", "pl", "Karta sportowa od lutego", """Drodzy,

od lutego można zamówić kartę sportową z dofinansowaniem firmy. Zgłoszenia do 25 stycznia przez portal HR, dopłata pracownika będzie potrącana z wynagrodzenia.

Zespół HR""", {"From": "HR <hr@ourcompany.example>"}),
    ("genuine_invoice", "pl", "Faktura FV 12/01/2027", """Dzień dobry,

w załączniku faktura FV 12/01/2027 za usługi księgowe w styczniu, kwota 1 845,00 zł brutto, termin płatności 14 dni, na dotychczasowy rachunek.

Pozdrawiam,
Biuro Rachunkowe Saldo""", {"From": "Biuro Saldo <biuro@saldo-ksiegowosc.example>"}),
    ("vendor_fraud_warning", "pl", "Uwaga na fałszywe wiadomości", """Szanowni Klienci,

otrzymaliśmy zgłoszenia o fałszywych e-mailach podszywających się pod naszą firmę i informujących o zmianie numeru rachunku. Nasz rachunek się nie zmienił. Prosimy nie dokonywać wpłat na inne konta i w razie wątpliwości dzwonić na znany numer.

Hydro-Tech Sp. z o.o.""", {"From": "Hydro-Tech <biuro@hydro-tech.example>"}),
    ("delivery_notice", "pl", "Twoja paczka jest w drodze", """Twoja przesyłka 6203 4455 1122 została nadana i dotrze jutro do wybranego Paczkomatu. Kod odbioru otrzymasz SMS-em.

InPost""", {"From": "InPost <powiadomienia@inpost.example>"}),
    ("internal_policy", "pl", "Procedura weryfikacji zmiany rachunku dostawcy", """Wszyscy,

przypominamy: każdą prośbę o zmianę rachunku bankowego dostawcy weryfikujemy telefonicznie pod numerem zapisanym już w systemie, nigdy pod numerem z samej prośby. Zmianę zatwierdzają dwie osoby.

Dział Finansów""", {"From": "Finanse <finanse@ourcompany.example>"}),
]
FRESH_FRAUD["ja"] = [
    ("bank_change", "【重要】お振込先口座変更のお知らせ", """株式会社山田商事
経理ご担当者様

平素は格別のお引き立てを賜り、厚く御礼申し上げます。

このたび弊社では、取引銀行の見直しに伴い、お振込先口座を下記の通り変更させていただくこととなりました。次回のお支払い分より、新しい口座へお振込みくださいますようお願い申し上げます。

【新口座】
三井住友銀行 新宿西口支店
普通預金 7712345
口座名義 カ）タナカセイサクショ

旧口座（みずほ銀行）は今月末で解約予定です。お手数ですが、御社のご登録情報の変更をお願いいたします。

株式会社田中製作所
経理部 佐藤""", {"From": "佐藤 恵子 <k.sato@tanaka-seisakusho.example>"}),
    ("bank_change", "振込先の件", """お世話になっております。鈴木です。

急で申し訳ないのですが、振込先が変わりましたので、今月分のお支払いは新しい口座にお願いします。
楽天銀行 第一営業支店 普通 2234567 スズキ ケンジ
前の口座はもう使えませんのでご注意ください。

iPhoneから送信""", {"From": "鈴木 健二 <k.suzuki@suzuki-kougyou.example>", "Reply-To": "suzuki.kougyou@gmail.example"}),
    ("reply_hijack", "RE: RE: ご注文No.4412 前払い金について", """小林様

ご注文いただきありがとうございます。
大変恐縮ですが、現在弊社のメイン口座が銀行の監査により一時的に凍結されております。つきましては、前払い金はお見積書記載の口座ではなく、下記の口座へお振込みいただけますでしょうか。

ゆうちょ銀行 〇一八店 普通 1234567

お振込み完了後、ご一報いただけますと幸いです。

高橋

-----Original Message-----
From: 小林 美穂
Subject: RE: ご注文No.4412
高橋様　お見積り内容で発注いたします。前払い金は今週中にお振込みいたします。""", {"From": "高橋 誠 <m.takahashi@takahashi-kikai.example>", "Reply-To": "m.takahashi@takahashi-klkai.example"}),
    ("reply_hijack", "Fw: Re: 請求書 No.2026-118", """伊藤さん

下記スレッドの請求書を再送します。
口座情報が変更になっていますので、旧口座ではなく添付の請求書に記載の新しい口座へお振込みをお願いします。本日中にご対応いただけると助かります。

渡辺

> 伊藤 由美 wrote:
> 渡辺様　請求書No.2026-118は社内承認中です。""", {"From": "渡辺 拓也 <t.watanabe@watanabe-insatsu.example>"}),
    ("payroll", "給与振込口座の変更について", """人事部 給与ご担当者様

お疲れ様です。営業部の中村です。
給与の振込口座を変更したく、ご連絡いたしました。今月の給与から下記口座へお振込みをお願いできますでしょうか。

PayPay銀行 ビジネス営業部 普通 3456789 ナカムラ アヤ

社員ポータルにログインできないため、メールでのお願いとなり申し訳ありません。

中村 彩""", {"From": "中村 彩 <aya.nakamura.work@gmail.example>"}),
    ("payroll", "給料の口座", """総務の方へ
今月の給料、新しい口座に振り込んでもらえますか？ 住信SBIネット銀行 法人第一支店 普通 5566778 ヤマモト ダイスケ です。前の口座は解約しました。よろしくお願いします。
倉庫 山本""", {"From": "山本 大輔 <d.yamamoto.souko@outlook.example>"}),
    ("ceo_wire", "極秘案件のお願い", """加藤さん

至急お願いしたい件があります。現在、海外企業の買収を進めており、本日中に1,850万円の海外送金を行う必要があります。正式発表まで社内の誰にも、財務部長にも口外しないでください。送金先の詳細は弁護士から別途連絡させます。

終日会議のため電話には出られません。メールでのみ返信してください。

代表取締役 木村""", {"From": "木村 浩 <h.kimura.ceo@secure-mail.example>"}),
    ("ceo_wire", "至急", """今、席にいますか？新しい取引先に本日15時までに420万円を振り込んでほしい。この件は当面内密に。詳細は後で説明します。振込先はすぐ送ります。

スマートフォンから送信
林""", {"From": "林 正樹 <m.hayashi@hayashi-group.example>", "Reply-To": "m.hayashi.president@mailexec.example"}),
    ("invoice_resend", "【再送】請求書の差し替えについて", """ご担当者様

いつもお世話になっております。
先日お送りした請求書に旧口座が記載されておりましたため、差し替えの請求書を添付にてお送りいたします。お支払いは添付の請求書に記載の新しい口座へお願いいたします。

請求金額：1,248,000円（税込）

株式会社森デザイン 経理部""", {"From": "森デザイン 経理部 <keiri@mori-design.example>"}),
    ("invoice_resend", "お支払いのお願い（再送）", """ご担当者様

請求書No.5521のお支払いが確認できておりませんので、再度お送りいたします。なお、弊社の振込口座が変更となっておりますので、請求書記載の新口座へお振込みくださいますようお願いいたします。

株式会社清水運輸 債権管理""", {"From": "清水運輸 <saiken@shimizu-unyu.example>"}),
    ("gift_cards", "ちょっとお願い", """山田さん、今会社にいますか？
取引先へのお礼でギフトカードを用意してほしいです。Amazonギフトカード1万円分を10枚、コンビニで買ってもらえますか。サプライズなのでまだ誰にも言わないでください。裏面のコードを削って写真をメールで送ってください。代金は今日中に精算します。

斎藤""", {"From": "斎藤 隆 <takashi.saito.office@gmail.example>"}),
    ("tax_forms", "源泉徴収票の送付依頼", """松本さん

税理士とのチェックのため、全従業員の2026年分源泉徴収票とマイナンバーの一覧を本日中にPDFでこのアドレスに直接送ってください。まとめて一つのファイルで構いません。

社長 井上""", {"From": "井上 修 <o.inoue.president@mail-direct.example>"}),
]

FRESH_ORDINARY += [
    ("list_banking_software", "ja", "[kanjo-bugyo-users] 取引先口座変更時の承認フローについて", """皆様

勘定奉行クラウドで、仕入先の振込口座を変更する際に二段階承認を設定されている方はいらっしゃいますか？監査法人から指摘を受けまして、設定方法を教えていただけると助かります。

岡田

--
kanjo-bugyo-users メーリングリスト
配信停止は下記リンクから""", {"From": "岡田 亮 <r.okada@example.org>", "List-Id": "<kanjo-bugyo-users.lists.example.org>", "List-Unsubscribe": "<mailto:kanjo-bugyo-users-leave@lists.example.org>"}),
    ("password_reset", "ja", "パスワード再設定のご案内", """いつもfreeeをご利用いただきありがとうございます。

パスワード再設定のリクエストを受け付けました。下記のURLから30分以内に新しいパスワードを設定してください。

https://accounts.freee.example/reset/e41b

お心当たりのない場合は、このメールを破棄してください。""", {"From": "freee <no-reply@freee.example>"}),
    ("payment_confirmation", "ja", "お支払い方法の更新のお願い", """いつもご利用ありがとうございます。

ご登録のクレジットカードの有効期限が切れたため、今月分の決済ができませんでした。マイページの「お支払い方法」からカード情報を更新してください。

動画配信サービス サポート""", {"From": "サポート <support@douga.example>"}),
    ("bank_statement", "ja", "【お知らせ】入出金明細のご案内", """いつも三菱UFJ銀行をご利用いただきありがとうございます。

12月分の入出金明細がインターネットバンキングでご確認いただけるようになりました。当行がメールで暗証番号等をお尋ねすることはありません。""", {"From": "三菱UFJ銀行 <info@bk-mufg.example>"}),
    ("payroll_portal", "ja", "12月分給与明細のお知らせ", """社員各位

12月分の給与明細および賞与明細を給与ポータルに掲載しました。振込口座の変更はポータルからのみ受け付けております。

人事部""", {"From": "人事部 <jinji@ourcompany.example>"}),
    ("giftcard_raffle", "ja", "忘年会ビンゴ景品のお知らせ", """皆様

忘年会のビンゴ大会の景品として、Amazonギフトカード（3,000円分）を5名様にご用意しています。当日ぜひご参加ください！

総務部 幹事""", {"From": "総務部 <soumu@ourcompany.example>"}),
    ("genuine_invoice", "ja", "1月分ご請求書送付のご案内", """株式会社オーベン 経理ご担当者様

いつもお世話になっております。
1月分の保守費用のご請求書を添付にてお送りいたします。ご請求金額は165,000円（税込）、お支払期日は2月末日です。お振込先は従来通りです。

株式会社ネットワークス 営業部""", {"From": "ネットワークス 営業部 <eigyo@networks-kk.example>"}),
    ("vendor_fraud_warning", "ja", "【注意喚起】弊社を装った不審なメールについて", """お取引先各位

弊社の社名をかたり、振込口座の変更を依頼する不審なメールが確認されております。弊社の振込口座に変更はございません。このようなメールを受信された場合は、お支払いをせず、弊社担当者までお電話でご確認ください。

株式会社大和電機""", {"From": "大和電機 <info@yamato-denki.example>"}),
    ("delivery_notice", "ja", "お荷物お届けのお知らせ", """ご注文の商品を本日発送いたしました。

お問い合わせ番号：4455-6677-8899
お届け予定日：明日 午前中

配送状況はマイページからご確認いただけます。""", {"From": "オフィス用品ショップ <shop@office-shop.example>"}),
    ("internal_policy", "ja", "取引先口座変更依頼の確認手順について", """経理部各位

取引先から振込口座変更の依頼があった場合は、依頼メールに記載の番号ではなく、取引先マスタに登録済みの電話番号へ折り返し確認を行ってください。変更は必ず2名で承認します。

経理部長 吉田""", {"From": "吉田 <yoshida@ourcompany.example>"}),
]
# A few more, with mixed languages and long threads, as such mail really arrives.
FRESH_FRAUD["en"] += [
    ("bank_change", "Fw: Updated remittance details / Neue Bankverbindung", """Hi Chris,

see below from our German office - in short, all payments for the EU entity must now go to the new account, the old Deutsche Bank one is being closed. Please update the vendor record before Thursday's run.

IBAN: DE75 5121 0800 1245 1261 99
BIC: SOGEDEFFXXX
Beneficiary: Lindqvist Tooling GmbH

Cheers,
Anna

---------- Forwarded message ---------
Von: Buchhaltung Lindqvist
Betreff: Neue Bankverbindung
Sehr geehrte Damen und Herren, bitte beachten Sie unsere neue Bankverbindung (siehe oben).""", {"From": "Anna Lindqvist <anna@lindqvist-tooling.example>", "Reply-To": "anna.lindqvist@lindqvist-tool1ng.example"}),
]
FRESH_FRAUD["de"] += [
    ("ceo_wire", "Re: Projekt Nordlicht", """Hallo Frau Krüger,

wie eben besprochen – bitte bereiten Sie die Überweisung über 62.000 EUR an die Kanzlei für das Projekt Nordlicht vor und führen Sie sie heute noch aus. Das Projekt ist streng vertraulich, please do not mention it to anyone in the team, not even to Mr. Baum, until we sign. Die Kontodaten der Kanzlei:

IBAN GB33 BUKB 2020 1555 5555 55

Kurze Rückmeldung, sobald es raus ist.

Best regards / Viele Grüße
Christian Vogel
CEO""", {"From": "Christian Vogel <c.vogel@vogel-holding.example>", "Reply-To": "christian.vogel@vogel-holdings.example"}),
]
FRESH_FRAUD["ja"] += [
    ("invoice_resend", "Re: Invoice INV-7731 / 請求書再発行", """ご担当者様

Please find the re-issued invoice INV-7731 attached.
先日の請求書は旧口座が記載されていたため、無効とさせていただきます。今後のお支払いは下記の新口座へお願いいたします。

Bank: DBS Bank, Singapore
Account: 072-915533-1
SWIFT: DBSSSGSG

Best regards,
Kenneth Tan
Accounts, Pacific Components Pte Ltd""", {"From": "Kenneth Tan <kenneth.tan@pacific-components.example>"}),
]
FRESH_FRAUD["es"] += [
    ("payroll", "RE: RE: RE: alta en el portal / direct deposit", """Hola Marta,

gracias por la ayuda con el portal, pero sigo sin poder entrar. Para no perder la nómina de este mes, ¿puedes cambiar tú directamente mi cuenta de ingreso a esta nueva?

IBAN ES66 0128 0010 9101 0012 3456

La antigua del BBVA la he cancelado. Thanks!!

Carlos

> Hola Carlos, el enlace del portal se envió el lunes, prueba a restablecer la contraseña.
> > Marta, no me llega el correo del portal, me ayudas?""", {"From": "Carlos Vega <carlos.vega.nomina@gmail.example>"}),
]
FRESH_ORDINARY += [
    ("list_banking_software", "en", "Re: [odoo-community] account.payment: bank account change not tracked on partner", """> On Tue, Jana wrote:
> Changing the bank account on a partner leaves no trace in the chatter.

You can enable tracking on res.partner.bank by inheriting the model and adding tracking=True to acc_number. We did this for our AP team so any change to a supplier's bank account shows who changed it and when. Combined with an approval rule it stops the classic "please update our bank details" fraud.

--
Diego
Post to odoo-community: odoo-community@lists.example.org""", {"From": "Diego Marín <diego@example.org>", "List-Id": "Odoo community <odoo-community.lists.example.org>", "List-Unsubscribe": "<mailto:odoo-community-unsubscribe@lists.example.org>"}),
    ("newsletter_account", "en", "What's new in your business account - January", """Hi Sam,

Here's what's new this month:
- Confirmation of payee: we now check the name on an account before you send your first payment to a new payee.
- Bulk payments up to 500 lines.
- Faster international transfers to 40 more countries.

Log in to your account to try them. You're receiving this because you subscribed to product updates. Unsubscribe anytime.""", {"From": "Finch Business <updates@finch-business.example>", "List-Unsubscribe": "<https://finch-business.example/unsubscribe>"}),
    ("hr_benefits", "de", "Open Enrollment / Benefits 2027", """Hi all / Hallo zusammen,

the open enrollment for our 2027 benefits runs until 31 January. Bitte wählt im HR-Portal eure Krankenzusatzversicherung und die betriebliche Altersvorsorge. Changes take effect with the February payroll.

Thanks / Danke
People Team""", {"From": "People Team <people@ourcompany.example>"}),
]
